// The program's command line: --version and --help print and exit before any application
// object, window or display exists. Everything else is left to Qt's own option handling
// (-platform, -style, -display, ...), so with no options of ours the program starts as always.
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>

namespace korvane {

namespace {

void print(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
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
    // Options this parser does not know are Qt's; parse() reports them, and they are left to
    // the application object, which reads them when it is created.
    (void)parser.parse(arguments);

    if (parser.isSet(help)) {
        // The usage line names the program as it is installed, whatever argv[0] was (and
        // helpText() knows no name at all before the application object exists).
        QString text = parser.helpText();
        text = QStringLiteral("Usage: korvane [options]") + text.mid(text.indexOf(u'\n'));
        print(text + QStringLiteral("\nWithout options the window opens. Qt's own options (such as\n"
                                    "-platform or -style) are passed on to Qt.\n"));
        return 0;
    }
    if (parser.isSet(version)) {
        print(QStringLiteral("korvane " KORVANE_VERSION "\n"));
        return 0;
    }
    return std::nullopt;
}

} // namespace korvane
