// Code page 1252, the code page of the server collation (SQL_Latin1_General_CP1_CI_AS): how
// varchar values travel on the wire.
#pragma once

#include "tds/bytes.h"

#include <string>
#include <string_view>

namespace korvane::devserver::tds {

// Bytes in code page 1252 to text. The five bytes the code page leaves undefined (81, 8D, 8F,
// 90, 9D) map to the C1 controls of the same value, as Windows' conversion does.
std::u16string decodeCodePage1252(ByteView bytes);

// Text to code page 1252 bytes; a character the code page lacks becomes '?', a surrogate pair
// counting as one character (as SQL Server converts nvarchar to varchar).
Bytes encodeCodePage1252(std::u16string_view text);

} // namespace korvane::devserver::tds
