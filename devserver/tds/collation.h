// The one collation this server has: SQL_Latin1_General_CP1_CI_AS [MS-TDS 2.2.5.1.2]:
// LCID 0x0409 with IgnoreCase, IgnoreKana and IgnoreWidth (bytes 09 04 D0 00), SortId 52.
#pragma once

#include <array>
#include <cstdint>

namespace korvane::devserver::tds {

inline constexpr std::array<uint8_t, 5> kServerCollation = {0x09, 0x04, 0xD0, 0x00, 0x34};

} // namespace korvane::devserver::tds
