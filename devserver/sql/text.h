// UTF-16 helpers shared by the T-SQL subset and the engine: UTF-8 conversion for files and
// paths, and the code page 1252 squeeze a varchar literal goes through on the server.
#pragma once

#include <string>
#include <string_view>

namespace korvane::tsql {

// UTF-16 to UTF-8. A lone surrogate is encoded as its own three bytes (WTF-8) so that any
// name a client can send survives a round trip through the catalog file.
std::string toUtf8(std::u16string_view text);

// UTF-8 (or WTF-8) to UTF-16. Malformed bytes become U+FFFD.
std::u16string fromUtf8(std::string_view text);

// What a varchar literal holds on a server whose collation uses code page 1252: every code
// point the code page cannot represent becomes '?', a surrogate pair counting as one code
// point. N'...' literals keep their text and never pass through here.
std::u16string toCodePage1252(std::u16string_view text);

// Narrow ASCII text to UTF-16 (for message templates written in the source).
std::u16string ascii(std::string_view text);

} // namespace korvane::tsql
