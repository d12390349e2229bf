// UTF-8 <-> UTF-16, strict: the one conversion of the devserver.
#include "text/utf8.h"

#include "text/utf16.h"

namespace korvane::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void append(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

} // namespace

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (surrogatePairAt(text, i)) {
            cp = codePointOfPair(text, i);
            ++i;
        } else if (isSurrogate(cp)) {
            cp = kReplacement; // a lone surrogate has no UTF-8 form
        }
        append(out, cp);
    }
    return out;
}

std::u16string toUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        }
        // The well-formed sequences (Table 3-7): how many bytes follow the lead, and the range
        // of the first of them (the later ones are always 80..BF).
        size_t follow = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0)
                lo = 0xA0; // no overlong forms
            if (lead == 0xED)
                hi = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            cp = lead & 0x07;
            if (lead == 0xF0)
                lo = 0x90; // no overlong forms
            if (lead == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        } else {
            out += static_cast<char16_t>(kReplacement); // C0, C1, F5..FF, a stray continuation byte
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k <= follow && i + k < bytes.size(); ++k) {
            const unsigned char c = at(i + k);
            const unsigned char min = k == 1 ? lo : 0x80;
            const unsigned char max = k == 1 ? hi : 0xBF;
            if (c < min || c > max)
                break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (k <= follow) {
            out += static_cast<char16_t>(kReplacement); // the maximal subpart, once
            i += k;
            continue;
        }
        append(out, cp);
        i += follow + 1;
    }
    return out;
}

} // namespace korvane::text
