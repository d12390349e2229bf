// The token streams around login: the success sequence, the refusal, and the two one-token
// answers (attention acknowledgement, ignored request).
#pragma once

#include "tds/bytes.h"
#include "tds/token_loginack.h"
#include "tds/token_message.h"

#include <cstdint>
#include <string>

namespace korvane::devserver::tds {

struct LoginSuccess {
    uint32_t tdsVersion = 0;    // the negotiated version (LOGINACK and every later token)
    uint32_t packetSize = 4096; // the negotiated packet size
    std::u16string database = u"master";
    std::u16string language = u"us_english";
    LoginAck ack; // its tdsVersion is overwritten with the one above
    // The two INFO messages (5701 after the database, 5703 after the language), as the
    // server's message table words them.
    MessageToken databaseInfo;
    MessageToken languageInfo;
};

// One message: ENVCHANGE(database), INFO 5701, ENVCHANGE(collation), ENVCHANGE(language),
// INFO 5703, LOGINACK, ENVCHANGE(packet size), DONE(final). This order is what a real server
// sends and what FreeTDS and tedious are known to accept.
Bytes encodeLoginSuccess(const LoginSuccess& login);

// ERROR then DONE with DONE_ERROR and no LOGINACK: the client takes it as a refused login.
Bytes encodeLoginFailure(const MessageToken& error, uint32_t tdsVersion);

// The separate message that acknowledges an ATTENTION: one DONE with DONE_ATTN [MS-TDS 2.2.1.7].
Bytes encodeAttentionAck(uint32_t tdsVersion);

// The answer to a request the client marked IGNORE: one DONE with DONE_ERROR [MS-TDS 2.2.3.1.2].
Bytes encodeIgnoredRequestAnswer(uint32_t tdsVersion);

} // namespace korvane::devserver::tds
