// UTF-16 helpers shared by the T-SQL subset and the engine: UTF-8 conversion for files and
// paths, and the code page 1252 squeeze a varchar literal goes through on the server.
#pragma once

#include <string>
#include <string_view>

namespace korvane::tsql {

// UTF-16 to UTF-8 and back through the devserver's one strict conversion (text/utf8.h): a
// lone surrogate is written as U+FFFD, ill-formed bytes are read as U+FFFD, so a file path
// that is not valid text never turns into another character.
std::string toUtf8(std::u16string_view text);
std::u16string fromUtf8(std::string_view text);

// What a varchar literal holds on a server whose collation uses code page 1252: every code
// point the code page cannot represent becomes '?', a surrogate pair counting as one code
// point. N'...' literals keep their text and never pass through here.
std::u16string toCodePage1252(std::u16string_view text);

// Narrow ASCII text to UTF-16 (for message templates written in the source).
std::u16string ascii(std::string_view text);

} // namespace korvane::tsql
