// Path splitting and local existence tests; see PathRules.h.
#include "maintenance/PathRules.h"

#include <QFileInfo>

namespace korvane {

namespace {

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
    return -1;
}

} // namespace

QString directoryPart(const QString& path, PathStyle style) {
    const qsizetype last = lastDelimiter(path, style);
    if (last < 0)
        return {};
    const bool dropIt =
        path.at(last) == separator(style) && last > 0 && !isDelimiter(path.at(last - 1), style);
    return path.left(dropIt ? last : last + 1);
}

QString fileNamePart(const QString& path, PathStyle style) {
    return path.mid(lastDelimiter(path, style) + 1);
}

QString withoutExtension(const QString& path, PathStyle style) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < lastDelimiter(path, style))
        return path;
    return path.left(dot);
}

bool fileExists(const QString& path) {
    // QFileInfo follows links; a link to nothing does not exist.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool directoryExists(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

} // namespace korvane
