// How the server compares and sorts nvarchar names under SQL_Latin1_General_CP1_CI_AS:
// Unicode data uses Windows sorting rules - case-insensitive, accent-sensitive - and, as
// for every '=' in T-SQL, trailing spaces do not count.
#pragma once

#include <string>
#include <string_view>

namespace korvane::tsql {

// Upper-case form used as the identity of a name (Latin, Greek and Cyrillic letters fold;
// everything else is kept). Trailing spaces are removed.
std::u16string foldName(std::u16string_view name);

// Case-insensitive, accent-sensitive equality ('Sales' = 'SALES ', 'cafe' <> 'café').
bool namesEqual(std::u16string_view a, std::u16string_view b);

// Sort order for ORDER BY: letters compare by their base letter first (so 'é' sorts with
// 'e', not after 'z'), punctuation before digits before letters, hyphen and apostrophe
// ignored at first (Windows word sort); ties are broken accent-sensitively, then by code
// unit so the order is total. Returns <0, 0 or >0; 0 exactly when namesEqual.
int compareNames(std::u16string_view a, std::u16string_view b);

}  // namespace korvane::tsql
