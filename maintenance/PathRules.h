// Splitting file paths into folder, name and extension by a platform's rules, and the
// local existence tests the attach action makes. The rules are a parameter so both tables
// are tested on every platform; the program uses the style it was built for.
#pragma once

#include <QString>
#include <optional>

namespace korvane {

enum class PathStyle {
    Windows, // delimiters '\' and ':' (drive letters)
    Posix,   // delimiter '/'
};

#ifdef Q_OS_WIN
inline constexpr PathStyle nativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle nativePathStyle = PathStyle::Posix;
#endif

// The text up to the last delimiter. The delimiter itself is kept only when it is a drive
// colon, the path's first character, or follows another delimiter, so the root stays a
// root: C:\Data\a.mdf -> C:\Data, C:\a.mdf -> C:\, C:a.mdf -> C:, \a.mdf -> \, a.mdf -> "";
// /data/a.mdf -> /data, /a.mdf -> /.
QString directoryPart(const QString& path, PathStyle style = nativePathStyle);

// The text after the last delimiter.
QString fileNamePart(const QString& path, PathStyle style = nativePathStyle);

// The path cut before its last dot when that dot follows the last delimiter:
// Sales.old.mdf -> Sales.old, C:\a.b\c -> C:\a.b\c.
QString withoutExtension(const QString& path, PathStyle style = nativePathStyle);

// Whether the path is a root, which has no parent: Windows D:\, D:, \, a share \\srv\share;
// POSIX / (or several slashes).
bool isRoot(const QString& path, PathStyle style = nativePathStyle);

// The folder holding the path, for walking up a folder tree: D:\x\y -> D:\x, D:\x\ ->
// D:\, \\srv\share\x -> \\srv\share; /a/b/ -> /a, /a -> /. None for a root, an empty
// path or a bare name.
std::optional<QString> parentFolder(const QString& path, PathStyle style = nativePathStyle);

// The name inside the folder with one separator between: D:\ + a -> D:\a, D:\x + a ->
// D:\x\a, /x/ + a -> /x/a. A drive alone (D:) joins as its root, D:\a: a server has no
// current folder per drive. An empty folder gives the name.
QString joinPath(const QString& folder, const QString& name, PathStyle style = nativePathStyle);

// The rules a path the server opens is written in, from the path itself: Windows for a drive
// letter (D:...), a share or a backslash with no slash; else POSIX. The server may run on
// another system than this machine's, so its paths say which rules split them.
PathStyle pathStyleOf(const QString& path);

// On the local file system, links followed; an empty path is neither.
bool fileExists(const QString& path);
bool directoryExists(const QString& path);

} // namespace korvane
