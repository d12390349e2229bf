#include "sql/text.h"

#include "text/utf8.h"

#include <array>

namespace korvane::tsql {

std::string toUtf8(std::u16string_view text) {
    return utf8::fromUtf16(text);
}

std::u16string fromUtf8(std::string_view text) {
    return utf8::toUtf16(text);
}

namespace {

// The code points code page 1252 places in 0x80..0x9F; the five unassigned bytes (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) round-trip as the C1 controls of the same value on Windows.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool inCodePage1252(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
        return true;
    }
    for (char16_t mapped : kHighControls) {
        if (mapped == c) {
            return true;
        }
    }
    return false;
}

} // namespace

std::u16string toCodePage1252(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out += u'?';
            ++i;
        } else {
            out += inCodePage1252(c) ? c : u'?';
        }
    }
    return out;
}

std::u16string ascii(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

} // namespace korvane::tsql
