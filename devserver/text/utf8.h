// UTF-8 <-> UTF-16, strict [Unicode 15, 3.9 and "U+FFFD Substitution of Maximal Subparts"].
// What is not valid text never turns into another character: a lone surrogate is written as
// U+FFFD, and every maximal subpart of an ill-formed byte sequence (overlong forms such as
// C0 AF for '/', encoded surrogates, code points above U+10FFFF, truncated sequences, stray
// continuation bytes) is read as one U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace korvane::text {

// The one name each way: to UTF-8 (files, paths, the command line, logs) and back.
std::string toUtf8(std::u16string_view text);
std::u16string toUtf16(std::string_view bytes);

} // namespace korvane::text
