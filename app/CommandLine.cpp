// The program's command line: --version and --help print and exit, and an option nobody knows
// is a usage error, all before any application object, window or display exists. Qt's own
// options (-platform, -style, -display, ...) are known here too and left to the application
// object, so with no options of ours the program starts as always.
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korvane {

namespace {

// What the shell sees when the command line itself is wrong (as getopt programs exit).
constexpr int usageErrorExitCode = 2;
// The answer could not be written (a full disk, a closed pipe): the user did not get it.
constexpr int writeErrorExitCode = 1;

// Writes all of text to stream; false when any of it did not get out.
bool write(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    const size_t written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Buffered output fails only when flushed: a full device is told at the fflush.
    const bool flushed = std::fflush(stream) == 0;
    return written == size_t(bytes.size()) && flushed && std::ferror(stream) == 0;
}

// Prints an answer on stdout: 0 when it was written; otherwise says why on stderr, and 1.
int answer(const QString& text) {
    errno = 0;
    if (write(stdout, text))
        return 0;
    const int cause = errno;
    write(stderr, QStringLiteral("korvane: cannot write to standard output: %1\n")
                      .arg(QString::fromLocal8Bit(std::strerror(cause != 0 ? cause : EIO))));
    return writeErrorExitCode;
}

// Qt's own command-line options on Linux, which the application object reads and removes
// when it is created: listed so that they are not taken for unknown ones. Each is accepted
// with one dash or two, and the valued ones also as "-option=value".
struct QtOption {
    const char* name;
    bool takesValue;
};
constexpr QtOption qtOptions[] = {
    // QGuiApplication
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowtitle", true},
    {"qwindowicon", true},
    {"session", true},
    {"style", true},
    {"reverse", false},
    {"testability", false},
    // QApplication
    {"stylesheet", true},
    {"widgetcount", false},
    {"qdevel", false},
    {"qdebug", false},
    // QCoreApplication
    {"qmljsdebugger", true},
    // The X11 platform (-geometry, -title and -icon are the X11 names of the qwindow ones)
    {"display", true},
    {"name", true},
    {"visual", true},
    {"geometry", true},
    {"title", true},
    {"icon", true},
    {"nograb", false},
    {"dograb", false},
};

QString usageText(const QCommandLineParser& parser) {
    // The usage line names the program as it is installed, whatever argv[0] was (and
    // helpText() knows no name at all before the application object exists).
    const QString text = parser.helpText();
    return QStringLiteral("Usage: korvane [options]") + text.mid(text.indexOf(u'\n')) +
           QStringLiteral("\nWithout options the window opens. Qt's own options (such as\n"
                          "-platform or -style) are passed on to Qt.\n");
}

} // namespace

std::optional<int> handleCommandLine(int argc, char* argv[]) {
    if (argc <= 1)
        return std::nullopt;
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Attach and detach Microsoft SQL Server databases."));
    // One dash and a word is one option, as Qt's own options are written: "-stylesheet" must
    // not read as the letters -s -t -y ... with -h among them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    parser.addOption(help);
    parser.addOption(version);
    for (const QtOption& qt : qtOptions) {
        QCommandLineOption option(QString::fromLatin1(qt.name));
        if (qt.takesValue)
            option.setValueName(QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    // An option nobody knows (or a value missing after Qt's) is the user's mistake: say so,
    // with the usage, before anything needs a display. Arguments that are not options are
    // left alone, as they always were.
    if (!parser.parse(arguments)) {
        write(stderr, QStringLiteral("korvane: %1\n").arg(parser.errorText()) + usageText(parser));
        return usageErrorExitCode;
    }
    if (parser.isSet(help))
        return answer(usageText(parser));
    if (parser.isSet(version))
        return answer(QStringLiteral("korvane " KORVANE_VERSION "\n"));
    return std::nullopt;
}

} // namespace korvane
