// Code page 1252, the code page of the server collation (SQL_Latin1_General_CP1_CI_AS): how
// varchar values travel on the wire, and what a varchar value can hold.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::text {

// Bytes in code page 1252 to text. The five bytes the code page leaves undefined (81, 8D, 8F,
// 90, 9D) map to the C1 controls of the same value, as Windows' conversion does.
std::u16string decodeCodePage1252(std::span<const uint8_t> bytes);

// Text to code page 1252 bytes; a character the code page lacks becomes '?', a surrogate pair
// counting as one character (as SQL Server converts nvarchar to varchar).
std::vector<uint8_t> encodeCodePage1252(std::u16string_view text);

// What a varchar holds of the text: the text through code page 1252 and back, so each
// character the code page lacks is one '?'. N'...' literals never pass through here.
std::u16string throughCodePage1252(std::u16string_view text);

} // namespace korvane::text
