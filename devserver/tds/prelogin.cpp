// PRELOGIN option list decode and reply encode [MS-TDS 2.2.6.5].
#include "tds/prelogin.h"

#include <vector>

namespace korvane::devserver::tds {

Prelogin decodePrelogin(ByteView payload) {
    Prelogin p;
    ByteReader list(payload);
    for (;;) {
        // PL_OPTION_TOKEN, then PL_OFFSET (BE USHORT) and PL_OPTION_LENGTH (BE USHORT),
        // offsets counted from the start of the payload.
        const uint8_t token = list.u8();
        if (token == kPreloginTerminator)
            break;
        const uint16_t offset = list.u16be();
        const uint16_t length = list.u16be();
        if (static_cast<size_t>(offset) + length > payload.size())
            throw MalformedMessage("PRELOGIN option " + std::to_string(token) +
                                   " points outside the payload");
        ByteReader data(payload.subspan(offset, length));
        switch (token) {
        case kPreloginVersion:
            if (length >= 6) {
                std::array<uint8_t, 6> v{};
                for (auto& b : v)
                    b = data.u8();
                p.version = v;
            }
            break;
        case kPreloginEncryption:
            if (length >= 1)
                p.encryption = data.u8();
            break;
        case kPreloginInstOpt: {
            std::string name;
            while (!data.atEnd()) {
                const char c = static_cast<char>(data.u8());
                if (c == '\0')
                    break;
                name.push_back(c);
            }
            p.instance = name;
            break;
        }
        case kPreloginThreadId:
            if (length >= 4)
                p.threadId = data.u32be();
            break;
        case kPreloginMars:
            if (length >= 1)
                p.mars = data.u8();
            break;
        case kPreloginFedAuthRequired:
            if (length >= 1)
                p.fedAuthRequired = data.u8();
            break;
        default:
            break; // TRACEID, NONCE and later options carry nothing this server uses
        }
    }
    return p;
}

Bytes encodePreloginReply(const PreloginReply& reply) {
    struct Option {
        uint8_t token;
        Bytes data;
    };
    const std::vector<Option> options = {
        // UL_VERSION: major, minor, build (big-endian); US_SUBBUILD 0.
        {kPreloginVersion,
         {reply.major, reply.minor, static_cast<uint8_t>(reply.build >> 8), static_cast<uint8_t>(reply.build),
          0, 0}},
        {kPreloginEncryption, {reply.encryption}},
        {kPreloginInstOpt, {0x00}}, // the client's instance name matched (we have one instance)
        {kPreloginThreadId, {}},    // servers send it empty
        {kPreloginMars, {0x00}},    // MARS off
    };
    Bytes out;
    ByteWriter w(out);
    uint16_t offset = static_cast<uint16_t>(options.size() * 5 + 1);
    for (const auto& o : options) {
        w.u8(o.token);
        w.u16be(offset);
        w.u16be(static_cast<uint16_t>(o.data.size()));
        offset = static_cast<uint16_t>(offset + o.data.size());
    }
    w.u8(kPreloginTerminator);
    for (const auto& o : options)
        w.bytes(o.data);
    return out;
}

} // namespace korvane::devserver::tds
