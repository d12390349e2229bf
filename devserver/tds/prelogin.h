// PRELOGIN [MS-TDS 2.2.6.5]: the client's options decoded, the server's reply encoded. The
// reply always says ENCRYPT_NOT_SUP so both clients carry on in plain text.
#pragma once

#include "tds/bytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace korvane::devserver::tds {

// PL_OPTION_TOKEN values [2.2.6.5].
enum PreloginOption : uint8_t {
    kPreloginVersion = 0x00,
    kPreloginEncryption = 0x01,
    kPreloginInstOpt = 0x02,
    kPreloginThreadId = 0x03,
    kPreloginMars = 0x04,
    kPreloginTraceId = 0x05,
    kPreloginFedAuthRequired = 0x06,
    kPreloginNonce = 0x07,
    kPreloginTerminator = 0xFF,
};

// B_FENCRYPTION values [2.2.6.5].
enum Encryption : uint8_t {
    kEncryptOff = 0x00,
    kEncryptOn = 0x01,
    kEncryptNotSup = 0x02,
    kEncryptReq = 0x03,
};

struct Prelogin {
    std::optional<std::array<uint8_t, 6>> version; // UL_VERSION (4, big-endian) + US_SUBBUILD (2)
    std::optional<uint8_t> encryption;
    std::optional<std::string> instance; // INSTOPT without its NUL
    std::optional<uint32_t> threadId;
    std::optional<uint8_t> mars;
    std::optional<uint8_t> fedAuthRequired;
};

// Throws MalformedMessage when an option points outside the payload or the list has no end.
// Unknown options are skipped, as the protocol allows.
Prelogin decodePrelogin(ByteView payload);

struct PreloginReply {
    uint8_t major = 16, minor = 0; // server product version in VERSION
    uint16_t build = 1000;
    uint8_t encryption = kEncryptNotSup;
};

// The reply's payload (the caller puts it in a type 0x04 message): VERSION, ENCRYPTION,
// INSTOPT 0x00, THREADID of length 0, MARS 0x00, terminator.
Bytes encodePreloginReply(const PreloginReply& reply);

} // namespace korvane::devserver::tds
