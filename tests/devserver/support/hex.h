// Test helpers: golden bytes written as hex ("AD 10 00"), and UCS-2LE text spelled out.
#pragma once

#include "tds/bytes.h"

#include <cctype>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane::devserver::tds::test {

inline Bytes hex(std::string_view s) {
    Bytes out;
    int hi = -1;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c)))
            continue;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (v < 0 || v > 15)
            throw std::invalid_argument("bad hex digit");
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    if (hi >= 0)
        throw std::invalid_argument("odd hex digit count");
    return out;
}

// ASCII text as UCS-2LE bytes, for building golden tokens by hand.
inline Bytes ucs2(std::string_view ascii) {
    Bytes out;
    for (char c : ascii) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ALL_HEADERS as both clients send it outside a transaction: TotalLength 22, one
// transaction-descriptor header of 18 bytes (descriptor 0, one outstanding request).
inline const Bytes kAllHeaders = hex("16000000 12000000 0200 0000000000000000 01000000");

} // namespace korvane::devserver::tds::test
