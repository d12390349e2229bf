// Login-time token sequences [MS-TDS 2.2.7.14, 2.2.7.9, 2.2.7.13, 2.2.7.6].
#include "tds/login_response.h"

#include "tds/collation.h"
#include "tds/token_done.h"
#include "tds/token_envchange.h"

namespace korvane::devserver::tds {

Bytes encodeLoginSuccess(const LoginSuccess& login) {
    Bytes out;
    ByteWriter w(out);
    encodeEnvChange(w, kEnvDatabase, login.database, login.database);
    encodeMessageToken(w, login.databaseInfo, login.tdsVersion);
    encodeEnvChangeCollation(w, kServerCollation, {});
    encodeEnvChange(w, kEnvLanguage, login.language, u"");
    encodeMessageToken(w, login.languageInfo, login.tdsVersion);
    LoginAck ack = login.ack;
    ack.tdsVersion = login.tdsVersion;
    encodeLoginAck(w, ack);
    const std::string size = std::to_string(login.packetSize);
    encodeEnvChange(w, kEnvPacketSize, std::u16string(size.begin(), size.end()), u"4096");
    encodeDone(w, Done{}, login.tdsVersion);
    return out;
}

Bytes encodeLoginFailure(const MessageToken& error, uint32_t tdsVersion) {
    Bytes out;
    ByteWriter w(out);
    encodeMessageToken(w, error, tdsVersion);
    encodeDone(w, Done{kTokenDone, kDoneError, kCurCmdNone, 0}, tdsVersion);
    return out;
}

Bytes encodeAttentionAck(uint32_t tdsVersion) {
    Bytes out;
    ByteWriter w(out);
    encodeDone(w, Done{kTokenDone, kDoneAttn, kCurCmdNone, 0}, tdsVersion);
    return out;
}

Bytes encodeIgnoredRequestAnswer(uint32_t tdsVersion) {
    Bytes out;
    ByteWriter w(out);
    encodeDone(w, Done{kTokenDone, kDoneError, kCurCmdNone, 0}, tdsVersion);
    return out;
}

} // namespace korvane::devserver::tds
