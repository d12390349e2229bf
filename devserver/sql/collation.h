// How the server compares and sorts nvarchar names under SQL_Latin1_General_CP1_CI_AS:
// Unicode data uses Windows sorting rules - case-insensitive, accent-sensitive - and, as
// for every '=' in T-SQL, trailing spaces do not count.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What compareNames compares, worked out once per name: two keys compare (<=>) as their
// names do under compareNames. ORDER BY makes one key per row rather than folding both
// names at every comparison of the sort (32,767 names otherwise cost ~10^6 foldings).
struct NameSortKey {
    std::vector<uint32_t> weights; // first pass: the primary weights, in order
    std::u16string letters;        // then the folded characters that carry a weight (accents)
    size_t length = 0;             // then the length of the folded name (fewer hyphens first)
    std::u16string folded;         // and last the folded name itself, so the order is total
    std::strong_ordering operator<=>(const NameSortKey&) const = default;
    bool operator==(const NameSortKey&) const = default;
};
NameSortKey nameSortKey(std::u16string_view name);

// value LIKE pattern [ESCAPE escape]: % any run of characters, _ one, [abc] / [a-c] one of a
// set, [^a] one outside it, the escape character before any of these makes it literal. Case
// folds as in namesEqual; trailing spaces count (Unicode matching, as for nvarchar).
bool likeMatches(std::u16string_view value, std::u16string_view pattern,
                 std::optional<char16_t> escape = std::nullopt);

} // namespace korvane::tsql
