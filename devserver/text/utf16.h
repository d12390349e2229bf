// UTF-16 helpers every layer shares: surrogate pairs, and narrow ASCII text as UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace korvane::text {

constexpr bool isHighSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
constexpr bool isLowSurrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}
constexpr bool isSurrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// Whether text[i] and text[i + 1] form one surrogate pair (one code point above U+FFFF).
constexpr bool surrogatePairAt(std::u16string_view text, size_t i) {
    return i + 1 < text.size() && isHighSurrogate(text[i]) && isLowSurrogate(text[i + 1]);
}

// The code point of the pair starting at text[i] (surrogatePairAt(text, i) holds).
constexpr char32_t codePointOfPair(std::u16string_view text, size_t i) {
    return 0x10000 + ((static_cast<char32_t>(text[i]) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
}

// Narrow ASCII text to UTF-16 (message arguments and numbers written in the source).
inline std::u16string ascii(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

} // namespace korvane::text
