// TLS in PRELOGIN and the SQL Server Browser answers: the server's choices as tables, the
// record splitter, the command line, and the in-process server over raw TCP and UDP sockets for
// what real clients will not do on demand (skipping the TLS they agreed to).
#include "TierSkip.h"
#include "server/browser.h"
#include "server/options.h"
#include "server/tls.h"
#include "server_fixture.h"
#include "tds/prelogin.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace korvane::devserver::test {
namespace {

using tds::Bytes;

// ---- what PRELOGIN answers --------------------------------------------------------------

struct EncryptionRow {
    const char* name;
    // Empty when the client's PRELOGIN carries no ENCRYPTION option, which gets the same answers
    // as a client that says it cannot encrypt.
    std::optional<uint8_t> client;
    bool certificate;
    bool force;
    uint8_t answer;
    tls::Mode mode;
};

class EncryptionAnswer : public testing::TestWithParam<EncryptionRow> {};

TEST_P(EncryptionAnswer, FollowsTheClientServerTable) {
    const EncryptionRow& r = GetParam();
    const uint8_t answer = tls::answerEncryption(r.client, r.certificate, r.force);
    EXPECT_EQ(answer, r.answer);
    // The mode is derived from the answer alone, so each answer must stand for one mode: NOT_SUP
    // is plain, OFF encrypts the login, ON and REQ encrypt everything. The forced rows therefore
    // answer REQ to a client that sent OFF, since answering OFF would leave the rest of the
    // session in plain text.
    EXPECT_EQ(tls::modeFor(answer), r.mode);
}

using tls::Mode;
// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, EncryptionAnswer, testing::Values(
    // Without a certificate nothing changes, whatever the client wants (the client decides
    // whether it goes on in plain text).
    EncryptionRow{"no_cert_client_off", tds::kEncryptOff, false, false, tds::kEncryptNotSup, Mode::Plain},
    EncryptionRow{"no_cert_client_on", tds::kEncryptOn, false, false, tds::kEncryptNotSup, Mode::Plain},
    // FreeTDS's default sends OFF: the login travels in TLS, the rest in plain text.
    EncryptionRow{"client_off", tds::kEncryptOff, true, false, tds::kEncryptOff, Mode::LoginOnly},
    // tedious' encrypt:true and FreeTDS's Encryption=require send ON: everything in TLS.
    EncryptionRow{"client_on", tds::kEncryptOn, true, false, tds::kEncryptOn, Mode::Full},
    EncryptionRow{"client_req", tds::kEncryptReq, true, false, tds::kEncryptOn, Mode::Full},
    // A client that cannot encrypt is served in plain text unless the server forces TLS.
    EncryptionRow{"client_not_sup", tds::kEncryptNotSup, true, false, tds::kEncryptNotSup, Mode::Plain},
    EncryptionRow{"client_silent", std::nullopt, true, false, tds::kEncryptNotSup, Mode::Plain},
    EncryptionRow{"client_unknown_value", uint8_t{0x7F}, true, false, tds::kEncryptNotSup, Mode::Plain},
    EncryptionRow{"forced_client_off", tds::kEncryptOff, true, true, tds::kEncryptReq, Mode::Full},
    EncryptionRow{"forced_client_on", tds::kEncryptOn, true, true, tds::kEncryptOn, Mode::Full},
    EncryptionRow{"forced_client_not_sup", tds::kEncryptNotSup, true, true, tds::kEncryptReq, Mode::Full},
    EncryptionRow{"forced_client_silent", std::nullopt, true, true, tds::kEncryptReq, Mode::Full}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

// ---- TLS record boundaries ----------------------------------------------------------------

struct RecordsRow {
    const char* name;
    Bytes bytes;
    // Stops after the first whole record even when more follow, so the two 6-byte records of
    // "first_only" give 6 and not 12.
    bool firstOnly;
    // Counts bytes, not records: a 5-byte header plus a 2-byte body gives 7. A record whose header
    // or body is cut adds nothing, so "two_and_a_half" gives 6 + 6 = 12 and leaves the last 2
    // bytes for later.
    size_t complete;
};

class RecordSplit : public testing::TestWithParam<RecordsRow> {};

TEST_P(RecordSplit, CountsOnlyWholeRecords) {
    EXPECT_EQ(tls::completeRecords(GetParam().bytes, GetParam().firstOnly), GetParam().complete);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, RecordSplit, testing::Values(
    RecordsRow{"empty", {}, false, 0},
    RecordsRow{"header_cut", {0x17, 0x03, 0x03, 0x00}, false, 0},
    RecordsRow{"body_cut", {0x17, 0x03, 0x03, 0x00, 0x02, 0xAA}, false, 0},
    RecordsRow{"one_whole", {0x17, 0x03, 0x03, 0x00, 0x02, 0xAA, 0xBB}, false, 7},
    RecordsRow{"empty_body", {0x15, 0x03, 0x03, 0x00, 0x00}, false, 5},
    RecordsRow{"two_and_a_half", {0x17, 0x03, 0x03, 0x00, 0x01, 0xAA, 0x17, 0x03, 0x03, 0x00, 0x01, 0xBB,
                                  0x17, 0x03}, false, 12},
    RecordsRow{"first_only", {0x17, 0x03, 0x03, 0x00, 0x01, 0xAA, 0x17, 0x03, 0x03, 0x00, 0x01, 0xBB},
               true, 6},
    // A long length read big-endian: 0x0100 = 256 bytes, of which only 1 is there.
    RecordsRow{"big_endian_length", {0x17, 0x03, 0x03, 0x01, 0x00, 0xAA}, false, 0}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

// ---- SQL Server Browser messages ----------------------------------------------------------

const browser::Instance kInstance{"DEVHOST", "KORVANE", "16.0.1000.0", 14330};
// Must match kInstance field by field, since the replies are compared with it byte for byte. The
// double semicolon ends the record.
const std::string kRecord =
    "ServerName;DEVHOST;InstanceName;KORVANE;IsClustered;No;Version;16.0.1000.0;tcp;14330;;";

// A string literal passed here ends before its terminating NUL, which is how the
// "ucast_inst_without_nul" row gets a request lacking one. In that row the escape \x04 stops at
// the K, because K is not a hex digit.
Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

struct BrowserRow {
    const char* name;
    Bytes request;
    // False means no datagram at all, not an error reply.
    bool answered;
};

class BrowserAnswer : public testing::TestWithParam<BrowserRow> {};

TEST_P(BrowserAnswer, AnswersItsOwnInstanceAndStaysSilentOtherwise) {
    const auto reply = browser::answer(GetParam().request, kInstance);
    ASSERT_EQ(reply.has_value(), GetParam().answered);
    if (!reply)
        return;
    // SVR_RESP, RESP_SIZE little-endian, then the record [MC-SQLR 2.2.5].
    Bytes expected = {0x05, static_cast<uint8_t>(kRecord.size()), static_cast<uint8_t>(kRecord.size() >> 8)};
    // The record is 86 bytes, so the size bytes are 56 00 and the whole reply is 89 bytes.
    const Bytes record = bytesOf(kRecord);
    expected.insert(expected.end(), record.begin(), record.end());
    EXPECT_EQ(*reply, expected);
}

// Builds the request for one named instance: 0x04, the name, a NUL. It does not check the name, so
// the rows can also make an empty one and one of 33 characters, both of which must get no answer.
Bytes instanceRequest(std::string_view name) {
    Bytes b = {0x04};
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    return b;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, BrowserAnswer, testing::Values(
    BrowserRow{"ucast_inst_exact", instanceRequest("KORVANE"), true},
    BrowserRow{"ucast_inst_other_case", instanceRequest("korVane"), true},
    BrowserRow{"ucast_inst_other_name", instanceRequest("SQLEXPRESS"), false},
    BrowserRow{"ucast_inst_prefix", instanceRequest("KORVAN"), false},
    BrowserRow{"ucast_inst_without_nul", bytesOf("\x04KORVANE"), false},
    BrowserRow{"ucast_inst_empty_name", instanceRequest(""), false},
    BrowserRow{"ucast_inst_name_too_long", instanceRequest(std::string(33, 'K')), false},
    BrowserRow{"ucast_ex_lists_all", {0x03}, true},
    BrowserRow{"bcast_ex_lists_all", {0x02}, true},
    BrowserRow{"dac_not_offered", {0x0F, 0x01, 'K', 'O', 'R', 'V', 'A', 'N', 'E', 0}, false},
    BrowserRow{"empty_datagram", {}, false},
    BrowserRow{"garbage", {0x12, 0x01, 0x00}, false}),
    [](const auto& row) { return std::string(row.param.name); });
// clang-format on

// ---- the command line ---------------------------------------------------------------------

CommandLine parse(std::vector<std::string> args) {
    // The lookup callback finds nothing for whatever it is asked, so the results depend on the
    // arguments and the built-in defaults alone.
    return parseCommandLine(args, [](const std::string&) { return std::nullopt; });
}

TEST(TlsCommandLine, TakesTheFilesForceAndTheBrowser) {
    // Uses both spellings of an option with a value, "--name value" and "--name=value". Browser
    // port 0 has to be accepted as a value of its own, distinct from leaving the option out, which
    // gives 1434.
    const CommandLine cl = parse({"--tls-cert", "c.pem", "--tls-key=k.pem", "--force-encryption",
                                  "--instance", "KORVANE", "--browser-port", "0"});
    EXPECT_EQ(cl.options.tlsCertificate, "c.pem");
    EXPECT_EQ(cl.options.tlsKey, "k.pem");
    EXPECT_TRUE(cl.options.forceEncryption);
    EXPECT_EQ(cl.options.instanceName, "KORVANE");
    EXPECT_EQ(cl.options.browserPort, 0);
    EXPECT_EQ(parse({"--instance", "X"}).options.browserPort, 1434);
    EXPECT_TRUE(parse({}).options.tlsCertificate.empty());
    EXPECT_FALSE(parse({}).options.forceEncryption);
}

TEST(TlsCommandLine, RefusesHalfConfigurations) {
    // A certificate and its key need each other, forced encryption needs both, and a browser port
    // needs an instance name. The force switch takes no value. An instance name must not be empty,
    // have 33 characters or contain the semicolon that separates fields in the browser's record.
    // Port 65536 is one more than 16 bits hold.
    const std::vector<std::vector<std::string>> refused = {
        {"--tls-cert", "c.pem"},
        {"--tls-key", "k.pem"},
        {"--force-encryption"},
        {"--tls-cert", "c.pem", "--tls-key", "k.pem", "--force-encryption=yes"},
        {"--browser-port", "1434"},
        {"--instance", ""},
        {"--instance", std::string(33, 'I')},
        {"--instance", "A;B"},
        {"--instance", "X", "--browser-port", "65536"},
    };
    for (const auto& args : refused)
        EXPECT_THROW(parse(args), UsageError) << testing::PrintToString(args);
}

// ---- the server ---------------------------------------------------------------------------

// A self-signed pair for 127.0.0.1 made with the openssl tool, once for the suite.
class TlsServer : public ServerFixture {
  protected:
    static void SetUpTestSuite() {
        // The process id in the name keeps test processes running at the same time out of each
        // other's directory.
        dir_ = std::filesystem::temp_directory_path() / ("korvane-tls-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // With -nodes the key is written without a passphrase, so the server can load it
        // unattended. Both output paths are quoted for the shell, as the temporary directory may
        // contain spaces.
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
            "subjectAltName=IP:127.0.0.1 -keyout '" +
            (dir_ / "key.pem").string() + "' -out '" + (dir_ / "cert.pem").string() + "' >/dev/null 2>&1";
        // A missing or failing tool gives a non-zero status. It is only recorded here; SetUp acts
        // on it before each test.
        haveCertificate_ = std::system(command.c_str()) == 0;
    }
    // Also removes what single tests put into the directory, such as the second key.
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    void SetUp() override {
        if (!haveCertificate_)
            KORVANE_SKIP_TIER() << "the openssl tool could not make a certificate";
    }

    // Starts the fixture's server with the suite's certificate. Browser port 0 lets the system
    // pick a free port, so tests must ask the running server for the real one. An empty instance
    // name means no browser, and the options are set directly, so the command line's rule about a
    // browser port without an instance does not apply.
    void startTlsServer(bool force, std::string instance = {}) {
        ServerOptions options = freshOptions();
        options.diagnostics = &diagnostics_;
        options.tlsCertificate = dir_ / "cert.pem";
        options.tlsKey = dir_ / "key.pem";
        options.forceEncryption = force;
        options.instanceName = std::move(instance);
        options.browserPort = 0;
        start(options);
    }

    // PRELOGIN with ENCRYPTION only [MS-TDS 2.2.6.5]; returns the server's ENCRYPTION answer.
    static std::optional<uint8_t> prelogin(RawTdsClient& c, uint8_t encryption) {
        // One option entry: type 1, big-endian offset 6, big-endian length 1. The offset counts
        // from the start of the payload: 5 bytes of entry plus the FF terminator, so it points at
        // the last byte.
        const Bytes payload = {0x01, 0x00, 0x06, 0x00, 0x01, 0xFF, encryption};
        EXPECT_TRUE(c.sendMessage(tds::kPrelogin, payload));
        // No reply and a reply without the option both come back empty. The callers compare with a
        // definite value, so either one fails their assertion.
        const auto reply = c.read();
        if (!reply)
            return std::nullopt;
        return tds::decodePrelogin(reply->payload).encryption;
    }

    // Static because GoogleTest creates a new fixture object for each test, while the directory
    // and certificate are made once, before the first of those objects exists.
    static inline std::filesystem::path dir_;
    static inline bool haveCertificate_ = false;
    std::ostringstream diagnostics_; // read once the server is stopped
};

TEST_F(TlsServer, StartFailsOnAKeyThatIsNotTheCertificates) {
    // A well-formed RSA key that belongs to no certificate here, so the start has to fail on the
    // mismatch and not on an unreadable file.
    const auto otherKey = dir_ / "other-key.pem";
    ASSERT_EQ(std::system(("openssl genrsa -out '" + otherKey.string() + "' 2048 >/dev/null 2>&1").c_str()),
              0);
    ServerOptions options;
    options.port = 0;
    options.dataDir = dir_ / "data-bad-key";
    options.tlsCertificate = dir_ / "cert.pem";
    options.tlsKey = otherKey;
    // Built directly instead of through startTlsServer, because start() is expected to throw and
    // the exception is what the test examines.
    Server server(options);
    try {
        server.start();
        // Reached only if start() returns. An exception of another type is not caught below and
        // fails the test as well.
        FAIL() << "started with a key that does not match";
    } catch (const tls::TlsError& e) {
        // Named with the file, so the person starting it knows which one is wrong.
        EXPECT_NE(std::string(e.what()).find(otherKey.string()), std::string::npos) << e.what();
    }
}

TEST_F(TlsServer, PlainLoginAfterAgreeingToTlsIsNotRead) {
    startTlsServer(false);
    RawTdsClient c(port());
    // OFF on both sides still means that the login travels in TLS, so the server now expects a
    // handshake and a plain LOGIN7 breaks the agreement.
    ASSERT_EQ(prelogin(c, tds::kEncryptOff), tds::kEncryptOff);
    // The client skips the handshake it agreed to and sends its password in the clear.
    EXPECT_TRUE(c.sendMessage(tds::kLogin7, capturedLogin7()));
    EXPECT_TRUE(c.closedByServer());
    // Stopped before the diagnostics are read, because a running server may still be writing to
    // that stream.
    server_->stop();
    EXPECT_NE(diagnostics_.str().find("without the TLS"), std::string::npos) << diagnostics_.str();
}

TEST_F(TlsServer, ForcedServerTurnsAwayAClientThatCannotEncrypt) {
    startTlsServer(true);
    RawTdsClient c(port());
    // The server answers REQ although the client said it cannot encrypt. The client then has to
    // give up or, as here, be cut off when it logs in without TLS.
    ASSERT_EQ(prelogin(c, tds::kEncryptNotSup), tds::kEncryptReq);
    EXPECT_TRUE(c.sendMessage(tds::kLogin7, capturedLogin7()));
    EXPECT_TRUE(c.closedByServer());
}

TEST_F(TlsServer, ForcedServerRefusesALoginWithoutPrelogin) {
    // TDS 7.0 clients log in without PRELOGIN, so they cannot encrypt at all.
    startTlsServer(true);
    RawTdsClient c(port());
    EXPECT_TRUE(c.sendMessage(tds::kLogin7, capturedLogin7()));
    EXPECT_TRUE(c.closedByServer());
}

TEST_F(TlsServer, ClientThatCannotEncryptIsServedInPlainTextWhenNotForced) {
    startTlsServer(false);
    RawTdsClient c(port());
    ASSERT_EQ(prelogin(c, tds::kEncryptNotSup), tds::kEncryptNotSup);
    // The same captured login that the forced server turns away; here it must get an answer.
    EXPECT_TRUE(c.sendMessage(tds::kLogin7, capturedLogin7()));
    const auto reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(contains(reply->payload, {0xAD})); // LOGINACK
}

TEST_F(TlsServer, GarbageInsteadOfAClientHelloClosesTheSession) {
    startTlsServer(false);
    RawTdsClient c(port());
    ASSERT_EQ(prelogin(c, tds::kEncryptOn), tds::kEncryptOn);
    // The bytes form a complete record: handshake type 0x16, version, length 4, then the 4 bytes
    // "nope". The record splitter lets it through as whole, so the failure comes from the
    // handshake and not from waiting for more data. It travels in a PRELOGIN message, as TDS wraps
    // its TLS handshake.
    EXPECT_TRUE(c.sendMessage(tds::kPrelogin, Bytes{0x16, 0x03, 0x01, 0x00, 0x04, 'n', 'o', 'p', 'e'}));
    EXPECT_TRUE(c.closedByServer());
    server_->stop();
    EXPECT_NE(diagnostics_.str().find("TLS handshake failed"), std::string::npos) << diagnostics_.str();
}

// ---- the browser over UDP -----------------------------------------------------------------

class UdpClient {
  public:
    UdpClient() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        // Long enough for a loaded machine; silence is what some cases expect.
        timeval wait{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~UdpClient() { ::close(fd_); }
    // Sends one datagram to the loopback address and waits for one back. A timeout makes recv
    // return -1, which comes out as an empty result, so silence costs the caller the full second
    // set in the constructor.
    std::optional<Bytes> ask(uint16_t port, const Bytes& request) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        // Far more than the one-instance replies need, so recv does not cut them short.
        uint8_t buffer[2048];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return std::nullopt;
        return Bytes(buffer, buffer + n);
    }

  private:
    int fd_ = -1;
};

TEST_F(TlsServer, BrowserGivesTheListenersPortForItsInstanceOnly) {
    startTlsServer(false, "KORVANE");
    ASSERT_NE(server_->browserPort(), 0);
    UdpClient udp;
    // The lower-case name must match too, and the reply gives the name as configured, in upper
    // case.
    const auto reply = udp.ask(server_->browserPort(), instanceRequest("korvane"));
    ASSERT_TRUE(reply);
    // Skips the type byte and the two size bytes to reach the text.
    const std::string text(reply->begin() + 3, reply->end());
    EXPECT_NE(text.find(";InstanceName;KORVANE;"), std::string::npos) << text;
    // The port in the record is that of the TCP listener, not the UDP port the question went to.
    EXPECT_NE(text.find(";tcp;" + std::to_string(port()) + ";;"), std::string::npos) << text;

    // No answer is the pass here, seen as a receive timeout. The next line then asks the same
    // browser again, so a server that had stopped answering altogether would not pass.
    EXPECT_FALSE(udp.ask(server_->browserPort(), instanceRequest("OTHER")));
    EXPECT_TRUE(udp.ask(server_->browserPort(), {0x03})) << "the browser still answers after silence";
}

TEST_F(TlsServer, NoBrowserWithoutAnInstanceName) {
    startTlsServer(false);
    // Port 0 reports that no browser runs, which is why the test above first asserts a non-zero
    // port.
    EXPECT_EQ(server_->browserPort(), 0);
}

} // namespace
} // namespace korvane::devserver::test
