// Code page 1252 to and from UTF-16.
#include "text/codepage1252.h"

#include "text/utf16.h"

#include <array>

namespace korvane::text {

namespace {

// 0x80..0x9F; the rest of the code page is Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

std::u16string decodeCodePage1252(std::span<const uint8_t> bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    for (uint8_t b : bytes) {
        // Outside 0x80..0x9F the byte is its own code unit (0xE9 gives U+00E9); inside, 0x80 reads
        // entry 0 and gives U+20AC.
        out += b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<char16_t>(b);
    }
    return out;
}

std::vector<uint8_t> encodeCodePage1252(std::u16string_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // U+0080..U+009F must not take this shortcut: U+0080 written as byte 0x80 would read back
        // as U+20AC. The table search settles them instead: U+0081 is found at index 1, U+0080
        // nowhere.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(static_cast<uint8_t>(c));
            continue;
        }
        uint8_t byte = '?';
        for (size_t k = 0; k < kHigh.size(); ++k) {
            if (kHigh[k] == c) {
                byte = static_cast<uint8_t>(0x80 + k);
                break;
            }
        }
        // Neither half of a pair is in the table, so byte is still '?' here, and skipping the low
        // half keeps it to one.
        if (surrogatePairAt(text, i)) {
            ++i;
        }
        out.push_back(byte);
    }
    return out;
}

std::u16string throughCodePage1252(std::u16string_view text) {
    return decodeCodePage1252(encodeCodePage1252(text));
}

} // namespace korvane::text
