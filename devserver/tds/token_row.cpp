// ROW encode [MS-TDS 2.2.7.20].
#include "tds/token_row.h"

#include "tds/token_colmetadata.h"

#include <algorithm>

namespace korvane::devserver::tds {

void encodeRow(ByteWriter& w, const std::vector<std::optional<std::u16string>>& values,
               const std::vector<uint16_t>& maxChars) {
    w.u8(kTokenRow);
    for (size_t i = 0; i < values.size(); ++i) {
        if (!values[i]) {
            w.u16le(0xFFFF); // CHARBIN_NULL
            continue;
        }
        const size_t limit =
            std::clamp<uint16_t>(i < maxChars.size() ? maxChars[i] : kMaxNVarCharChars, 1, kMaxNVarCharChars);
        const std::u16string_view v =
            std::u16string_view(*values[i]).substr(0, std::min(values[i]->size(), limit));
        w.u16le(static_cast<uint16_t>(v.size() * 2)); // USHORTCHARBINLEN
        w.ucs2(v);
    }
}

} // namespace korvane::devserver::tds
