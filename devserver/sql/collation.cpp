// Name comparison and sort keys under the server collation (case-insensitive, accent-sensitive).
#include "sql/collation.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <iterator>
#include <vector>

namespace korvane::tsql {

namespace {

char16_t upper(char16_t c) {
    if (c < 0x80) {
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    }
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c == 0xFF) {
        return 0x178;
    }
    if (c == 0xB5) { // micro sign folds with Greek mu
        return 0x39C;
    }
    // Latin Extended-A: pairs (upper even, lower odd), except the ranges paired odd/even.
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x131) {
            return u'I';
        }
        if (c == 0x17F) {
            return u'S';
        }
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (c == 0x130 || c == 0x138 || c == 0x149 || c == 0x178) {
            return c;
        }
        if (oddUpper) {
            return (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
        }
        return (c % 2 == 1) ? static_cast<char16_t>(c - 1) : c;
    }
    // Latin Extended Additional (Vietnamese and others): even upper, odd lower.
    if (c >= 0x1E00 && c <= 0x1EFF && !(c >= 0x1E96 && c <= 0x1E9F)) {
        return (c % 2 == 1) ? static_cast<char16_t>(c - 1) : c;
    }
    // Greek.
    if (c >= 0x3B1 && c <= 0x3C9) {
        return c == 0x3C2 ? char16_t{0x3A3} : static_cast<char16_t>(c - 0x20);
    }
    switch (c) {
    case 0x3AC:
        return 0x386;
    case 0x3AD:
        return 0x388;
    case 0x3AE:
        return 0x389;
    case 0x3AF:
        return 0x38A;
    case 0x3CC:
        return 0x38C;
    case 0x3CD:
        return 0x38E;
    case 0x3CE:
        return 0x38F;
    case 0x3CA:
        return 0x3AA;
    case 0x3CB:
        return 0x3AB;
    default:
        break;
    }
    // Cyrillic.
    if (c >= 0x430 && c <= 0x44F) {
        return static_cast<char16_t>(c - 0x20);
    }
    if (c >= 0x450 && c <= 0x45F) {
        return static_cast<char16_t>(c - 0x50);
    }
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) {
        return (c % 2 == 1) ? static_cast<char16_t>(c - 1) : c;
    }
    if (c >= 0x4C1 && c <= 0x4CE) {
        return (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
    }
    if (c == 0x4CF) {
        return 0x4C0;
    }
    // Full-width ASCII letters (the collation is width-insensitive).
    if (c >= 0xFF41 && c <= 0xFF5A) {
        return static_cast<char16_t>(c - 0xFF41 + u'A');
    }
    if (c >= 0xFF21 && c <= 0xFF3A) {
        return static_cast<char16_t>(c - 0xFF21 + u'A');
    }
    return c;
}

// The base letter of an upper-case Latin letter with a diacritic, for the first sorting
// pass; 0 when the character has none.
char16_t baseLetter(char16_t c) {
    // U+00C0..U+00DF: Æ sorts with A, Ø with O, ß with S; Þ keeps its own place.
    static constexpr char16_t kLatin1[] = u"AAAAAAACEEEEIIII"
                                          u"DNOOOOO\0OUUUUY\0S";
    if (c >= 0xC0 && c <= 0xDF && c != 0xD7) {
        return kLatin1[c - 0xC0];
    }
    if (c >= 0x100 && c <= 0x17F) {
        // U+0100..U+017F; \0 where the letter has no base letter of its own.
        static constexpr char16_t kExtA[] = u"AAAAAACCCCCCCCDDDDEEEEEEEEEEGGGG"
                                            u"GGGGHHHHIIIIIIIIII\0\0JJKK\0LLLLLLL"
                                            u"LLLNNNNNN\0\0\0OOOOOOOORRRRRRSSSSSS"
                                            u"SSTTTTTTUUUUUUUUUUUUWWYYYZZZZZZS";
        const size_t index = static_cast<size_t>(c - 0x100);
        return kExtA[index];
    }
    return 0;
}

// First-pass weight: class, then letter. Hyphen and apostrophe weigh nothing here.
uint32_t primaryWeight(char16_t folded) {
    if (folded == u'-' || folded == u'\'') {
        return 0;
    }
    if (folded >= u'0' && folded <= u'9') {
        return 0x20000u + folded;
    }
    const char16_t base = baseLetter(folded);
    if (base != 0) {
        return 0x30000u + base;
    }
    const bool letter = (folded >= u'A' && folded <= u'Z') || folded >= 0x100 || folded == 0xAA ||
                        folded == 0xBA || (folded >= 0xC0 && folded != 0xD7 && folded != 0xF7);
    return (letter ? 0x30000u : 0x10000u) + folded;
}

std::u16string_view trimTrailingSpaces(std::u16string_view s) {
    while (!s.empty() && s.back() == u' ') {
        s.remove_suffix(1);
    }
    return s;
}

} // namespace

std::u16string foldName(std::u16string_view name) {
    name = trimTrailingSpaces(name);
    std::u16string out;
    out.reserve(name.size());
    for (char16_t c : name) {
        out += upper(c);
    }
    return out;
}

bool namesEqual(std::u16string_view a, std::u16string_view b) {
    return foldName(a) == foldName(b);
}

NameSortKey nameSortKey(std::u16string_view name) {
    NameSortKey key;
    key.folded = foldName(name);
    key.length = key.folded.size();
    for (char16_t c : key.folded) {
        if (uint32_t w = primaryWeight(c)) {
            key.weights.push_back(w);
            key.letters += c;
        }
    }
    return key;
}

int compareNames(std::u16string_view a, std::u16string_view b) {
    // Same letters in the same case fold are equal; otherwise base letters decide, then
    // accents (code units of the folded letters), then the name with fewer hyphens and
    // apostrophes comes first ('coop' before 'co-op'), then code units.
    const std::strong_ordering order = nameSortKey(a) <=> nameSortKey(b);
    return std::is_lt(order) ? -1 : std::is_gt(order) ? 1 : 0;
}

namespace {

// One position of a compiled LIKE pattern.
struct LikeElement {
    enum class Kind { Literal, One, Any, Set };
    Kind kind = Kind::Literal;
    char16_t literal = 0;
    std::vector<std::pair<char16_t, char16_t>> ranges; // Set: inclusive ranges, folded
    bool negated = false;                              // Set: [^...]
};

std::vector<LikeElement> compileLike(std::u16string_view pattern, std::optional<char16_t> escape) {
    std::vector<LikeElement> out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        LikeElement e;
        if (escape && c == *escape && i + 1 < pattern.size()) {
            e.literal = upper(pattern[++i]);
        } else if (c == u'%') {
            if (!out.empty() && out.back().kind == LikeElement::Kind::Any) {
                continue; // %% is %
            }
            e.kind = LikeElement::Kind::Any;
        } else if (c == u'_') {
            e.kind = LikeElement::Kind::One;
        } else if (c == u'[' && pattern.find(u']', i + 1) != std::u16string_view::npos) {
            // A set; a '[' with no ']' after it is a literal, as in SQL Server.
            e.kind = LikeElement::Kind::Set;
            size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == u'^') {
                e.negated = true;
                ++j;
            }
            const size_t end = std::min(pattern.find(u']', j), pattern.size());
            for (size_t k = j; k < end; ++k) {
                const char16_t from = upper(pattern[k]);
                if (k + 2 < end && pattern[k + 1] == u'-') {
                    e.ranges.emplace_back(from, upper(pattern[k + 2]));
                    k += 2;
                } else {
                    e.ranges.emplace_back(from, from);
                }
            }
            i = end;
        } else {
            e.literal = upper(c);
        }
        out.push_back(std::move(e));
    }
    return out;
}

bool elementMatches(const LikeElement& e, char16_t folded) {
    switch (e.kind) {
    case LikeElement::Kind::Literal:
        return e.literal == folded;
    case LikeElement::Kind::One:
        return true;
    case LikeElement::Kind::Set: {
        bool in = false;
        for (const auto& [from, to] : e.ranges) {
            in = in || (folded >= from && folded <= to);
        }
        return in != e.negated;
    }
    case LikeElement::Kind::Any:
        break;
    }
    return false;
}

} // namespace

bool likeMatches(std::u16string_view value, std::u16string_view pattern, std::optional<char16_t> escape) {
    const std::vector<LikeElement> elements = compileLike(pattern, escape);
    // matched[j]: the first i characters of the value match the first j elements; one row
    // per character, so a pattern of many % costs value length x pattern length, never more.
    std::vector<char> matched(elements.size() + 1, 0);
    matched[0] = 1;
    for (size_t j = 0; j < elements.size() && elements[j].kind == LikeElement::Kind::Any; ++j) {
        matched[j + 1] = 1;
    }
    for (char16_t raw : value) {
        const char16_t c = upper(raw);
        std::vector<char> next(elements.size() + 1, 0);
        for (size_t j = 0; j < elements.size(); ++j) {
            const LikeElement& e = elements[j];
            if (e.kind == LikeElement::Kind::Any) {
                // % takes this character too, or matched nothing before it (next[j]).
                next[j + 1] = static_cast<char>(matched[j + 1] || next[j]);
            } else if (matched[j] && elementMatches(e, c)) {
                next[j + 1] = 1;
            }
        }
        matched = std::move(next);
    }
    return matched.back() != 0;
}

} // namespace korvane::tsql
