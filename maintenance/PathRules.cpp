// Path splitting and local existence tests; see PathRules.h.
#include "maintenance/PathRules.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>

namespace korvane {

namespace {

// Each style knows only its own delimiters: a slash is an ordinary character under Windows rules,
// as a backslash or colon is under POSIX rules.
bool isDelimiter(QChar c, PathStyle style) {
    if (style == PathStyle::Windows)
        return c == QLatin1Char('\\') || c == QLatin1Char(':');
    return c == QLatin1Char('/');
}

// The separator that may be dropped from the end of a directory part (never the colon).
QChar separator(PathStyle style) {
    return style == PathStyle::Windows ? QLatin1Char('\\') : QLatin1Char('/');
}

qsizetype lastDelimiter(const QString& path, PathStyle style) {
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (isDelimiter(path.at(i), style))
            return i;
    }
    // Callers rely on -1: adding 1 gives index 0, so a bare name counts as all file name.
    return -1;
}

} // namespace

QString directoryPart(const QString& path, PathStyle style) {
    const qsizetype last = lastDelimiter(path, style);
    if (last < 0)
        return {};
    // In C:\a.mdf the last delimiter is at 2 and follows the colon, so left(3) keeps C:\; in
    // C:\Data\a.mdf it is at 7 after a letter, so left(7) drops it.
    const bool dropIt =
        path.at(last) == separator(style) && last > 0 && !isDelimiter(path.at(last - 1), style);
    return path.left(dropIt ? last : last + 1);
}

QString fileNamePart(const QString& path, PathStyle style) {
    return path.mid(lastDelimiter(path, style) + 1);
}

QString withoutExtension(const QString& path, PathStyle style) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // Without a delimiter the right side is -1, so any dot in a bare name counts, even a leading
    // one: .mdf becomes empty.
    if (dot < 0 || dot < lastDelimiter(path, style))
        return path;
    return path.left(dot);
}

bool isRoot(const QString& path, PathStyle style) {
    const QChar sep = separator(style);
    // all_of holds for an empty range, so the empty path has to be ruled out first.
    if (style == PathStyle::Posix)
        return !path.isEmpty() &&
               std::all_of(path.cbegin(), path.cend(), [sep](QChar c) { return c == sep; });
    if (path == sep)
        return true;
    const bool drive = path.size() >= 2 && path.at(0).isLetter() && path.at(1) == QLatin1Char(':');
    if (drive)
        return path.size() == 2 || (path.size() == 3 && path.at(2) == sep);
    // \\srv\share with nothing after the share but perhaps one separator.
    if (path.startsWith(QString(2, sep))) {
        // \\srv\share splits into two parts and a trailing separator adds an empty third; \\srv
        // alone gives one part and is no root.
        const QStringList parts = path.mid(2).split(sep);
        return parts.size() == 2 || (parts.size() == 3 && parts.at(2).isEmpty());
    }
    return false;
}

std::optional<QString> parentFolder(const QString& path, PathStyle style) {
    QString folder = path;
    while (folder.endsWith(separator(style)) && !isRoot(folder, style))
        folder.chop(1);
    if (folder.isEmpty() || isRoot(folder, style))
        return std::nullopt;
    QString parent = directoryPart(folder, style);
    if (parent.isEmpty())
        return std::nullopt;
    return parent;
}

QString joinPath(const QString& folder, const QString& name, PathStyle style) {
    const QChar sep = separator(style);
    // Without the empty test a bare name would gain a leading separator and turn into a path from
    // the root.
    if (folder.isEmpty() || folder.endsWith(sep))
        return folder + name;
    return folder + sep + name;
}

bool fileExists(const QString& path) {
    // QFileInfo follows links; a link to nothing does not exist.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool directoryExists(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

PathStyle pathStyleOf(const QString& path) {
    // isLetter also accepts letters beyond ASCII, so the last test narrows drives to A to Z in
    // either case.
    const bool drive = path.size() >= 2 && path.at(1) == QLatin1Char(':') && path.at(0).isLetter() &&
                       path.at(0).unicode() < 0x80;
    const bool backslashOnly = path.contains(QLatin1Char('\\')) && !path.contains(QLatin1Char('/'));
    // A drive decides even when slashes follow, so D:/x is Windows; a bare name or an empty path
    // falls to POSIX.
    return drive || backslashOnly ? PathStyle::Windows : PathStyle::Posix;
}

} // namespace korvane
