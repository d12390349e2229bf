// The entry points: each drives one layer of the devserver with bytes it did not choose.
#include "entry_points.h"

#include "engine/catalog.h"
#include "engine/dbfile.h"
#include "engine/engine.h"
#include "server/batch_log.h"
#include "server/batch_response.h"
#include "server/options.h"
#include "server/session.h"
#include "server/socket.h"
#include "sql/lexer.h"
#include "sql/parser.h"
#include "tds/login7.h"
#include "tds/packet.h"
#include "tds/prelogin.h"
#include "tds/rpc_request.h"
#include "tds/sql_batch.h"
#include "tds/tds_version.h"
#include "tds/tm_request.h"
#include "text/utf16.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace korvane::fuzz {

namespace fs = std::filesystem;
using devserver::tds::ByteView;
using devserver::tds::MalformedMessage;

namespace {

// A broken expectation leaves as InvariantBroken, while the decoding entry points catch
// MalformedMessage and treat it as an ordinary refusal. Bad input may therefore be rejected
// freely, but a wrong answer has to come through here to be reported.
void check(bool condition, const char* what) {
    if (!condition)
        throw InvariantBroken(what);
}

// UCS-2LE code units from the bytes; an odd last byte is dropped.
std::u16string text(Input data) {
    // Three bytes 41 00 42 give one unit, u"A". Surrogates are not paired or checked, so the lexer
    // and the engine also meet ill-formed UTF-16.
    std::u16string out(data.size() / 2, u'\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return out;
}

// What one pass over a stream produced: the completed messages in order, and the framer's answer
// when it stopped, either NeedMore or Malformed.
struct Framed {
    std::vector<devserver::tds::Message> messages;
    devserver::tds::Framer::Result last = devserver::tds::Framer::Result::NeedMore;
};

// Feeds the stream in steps of chunk bytes and drains every complete message after each step. The
// chunk must be at least 1, or the loop would never advance.
Framed frame(Input stream, size_t chunk) {
    // Small limits, so the fuzzer reaches them with short inputs.
    devserver::tds::Framer framer(1024, 4096);
    Framed out;
    // The "at == 0" case lets an empty stream through once, so the framer is also asked for a
    // message when it has been fed nothing; the break at the bottom then ends the loop.
    for (size_t at = 0; at < stream.size() || at == 0; at += chunk) {
        framer.feed(stream.subspan(at, std::min(chunk, stream.size() - at)));
        devserver::tds::Message m;
        // One feed can complete several messages, so next() is called until it says something
        // other than Complete. That final answer stays in out.last.
        while ((out.last = framer.next(m)) == devserver::tds::Framer::Result::Complete) {
            check(m.payload.size() <= 4096, "a message over the limit was assembled");
            out.messages.push_back(std::move(m));
        }
        if (out.last == devserver::tds::Framer::Result::Malformed) {
            check(!framer.error().empty(), "malformed without a reason");
            // Malformed must be final: a second call has to give the same answer, not resume at
            // some later byte.
            devserver::tds::Message again;
            check(framer.next(again) == devserver::tds::Framer::Result::Malformed,
                  "a malformed framer recovered");
            break;
        }
        if (stream.empty())
            break;
    }
    return out;
}

// The final result is compared as well as the messages, so a stream refused in one feeding and
// merely unfinished in the other counts as a difference even when the messages before that point
// agree.
bool sameMessages(const Framed& a, const Framed& b) {
    if (a.last != b.last || a.messages.size() != b.messages.size())
        return false;
    for (size_t i = 0; i < a.messages.size(); ++i) {
        const auto& x = a.messages[i];
        const auto& y = b.messages[i];
        if (x.type != y.type || x.status != y.status || x.resetConnection != y.resetConnection ||
            x.resetSkipsTransaction != y.resetSkipsTransaction || x.payload != y.payload)
            return false;
    }
    return true;
}

// A catalog in a scratch directory (on tmpfs where there is one: the catalog flushes every
// change) holding one attachable pair, Sales.mdf and Sales_log.ldf. Relative file names in
// batches resolve there. After an input that attached something, the catalog and the files
// are put back, so every input meets the same state and a crash replays from its input alone.
class Scratch {
  public:
    Scratch() {
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        // mkdtemp overwrites the X characters in place, which is why the path is held in a mutable
        // string and read back from it afterwards.
        std::string dir = (base / "korvane-fuzz-XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr)
            std::abort();
        root_ = dir;
        files_ = root_ / "files";
        fs::create_directories(files_);
        devserver::createFilePair(u"Sales", files_);
        // The working directory belongs to the whole process, so it is changed only while the
        // catalog is being constructed and then put back. No other thread should depend on it
        // during that time.
        const fs::path before = fs::current_path();
        fs::current_path(files_); // the catalog resolves relative names against this
        catalog_ = std::make_unique<devserver::Catalog>(root_ / "data");
        fs::current_path(before);
        engine_ = std::make_unique<devserver::Engine>(*catalog_, devserver::EngineOptions{});
    }
    ~Scratch() {
        // The engine refers to the catalog and so goes first; both are gone before their directory
        // is removed. The error_code overload keeps a failed removal from throwing out of the
        // destructor.
        engine_.reset();
        catalog_.reset();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    devserver::Engine& engine() { return *engine_; }

    // Call this only after the input's session is closed, because detaching expects that no
    // session uses the database. It works from a list of databases taken before the first detach.
    void restore() {
        const auto databases = catalog_->databases();
        const bool attached = std::any_of(databases.begin(), databases.end(),
                                          [](const devserver::DatabaseInfo& d) { return !d.system; });
        // The untouched state is exactly two entries, the .mdf and the .ldf. With no user database
        // and that count, the rebuild is skipped, which keeps most of the disk work away from
        // inputs that attached nothing.
        const auto entries = std::distance(fs::directory_iterator(files_), fs::directory_iterator());
        if (!attached && entries == 2)
            return;
        for (const auto& d : databases) {
            if (!d.system)
                check(catalog_->detach(d.name).succeeded, "a database no session uses could not be detached");
        }
        fs::remove_all(files_);
        fs::create_directories(files_);
        devserver::createFilePair(u"Sales", files_);
    }

  private:
    fs::path root_;
    fs::path files_;
    std::unique_ptr<devserver::Catalog> catalog_;
    std::unique_ptr<devserver::Engine> engine_;
};

// Built on first use and kept until the process exits, so entry points that never touch the engine
// create no directory, and those that do share one catalog.
Scratch& scratch() {
    static Scratch s;
    return s;
}

// Only names inside the scratch directory: no absolute paths, no climbing out of it.
bool staysInScratch(const std::u16string& sql) {
    // The test covers the whole text, not just file names, so a harmless division such as SELECT
    // 4/2 is skipped too.
    return sql.find(u'/') == std::u16string::npos && sql.find(u'\\') == std::u16string::npos;
}

} // namespace

void framer(Input data) {
    if (data.empty())
        return;
    // The first byte picks a piece size from 1 to 16: 0x25 is 37, 37 % 16 is 5, so the pieces are
    // 6 bytes. The rest is the stream.
    const size_t chunk = 1 + data[0] % 16;
    const Input stream = data.subspan(1);
    // One more than the size feeds everything at once and keeps the chunk above zero when the
    // stream is empty.
    const Framed whole = frame(stream, stream.size() + 1);
    const Framed pieces = frame(stream, chunk);
    check(sameMessages(whole, pieces), "fed in pieces, the stream framed differently");
}

void prelogin(Input data) {
    try {
        const auto p = devserver::tds::decodePrelogin(data);
        if (p.instance)
            check(p.instance->find('\0') == std::string::npos, "an instance name kept its NUL");
    } catch (const MalformedMessage&) {
    }
}

void login7(Input data) {
    try {
        const auto l = devserver::tds::decodeLogin7(data);
        // The scramble is its own inverse's inverse: the password goes back to the same bytes.
        const auto scrambled = devserver::tds::obfuscatePassword(l.password);
        check(devserver::tds::deobfuscatePassword(scrambled) == l.password,
              "the password scramble lost text");
        check(l.sspi.size() <= data.size() && l.extension.size() <= data.size(),
              "a field larger than the message");
    } catch (const MalformedMessage&) {
    }
}

namespace {

// A decoded remote procedure call run by the engine for a fresh session (the text of its
// parameters kept inside the scratch directory), then encoded for the version.
void runRequest(const devserver::tds::RpcRequest& request, uint32_t version) {
    // Every call is screened before any is run, so a refused request leaves nothing to restore.
    for (const auto& call : request.calls)
        for (const auto& p : call.params)
            if (!staysInScratch(p.value.text))
                return;
    Scratch& s = scratch();
    devserver::SessionState session;
    session.login = u"demo";
    session.spid = 51;
    s.engine().openSession(session);
    // The calls share one session and run in order, so a later call sees what an earlier one left
    // in it.
    for (const auto& call : request.calls) {
        devserver::ProcedureCall c;
        // A nonzero procedure number takes precedence over the name sent with the call.
        c.name = call.procId != 0 ? devserver::tds::procNameOf(call.procId) : call.procName;
        for (const auto& p : call.params) {
            devserver::CallArgument a;
            a.name = p.name;
            a.output = p.byRef();
            a.isDefault = p.isDefault();
            // Integers reach the engine as decimal text with this flag set: -5 becomes u"-5". A
            // value that is neither Integer nor Text leaves the argument's text as it was
            // constructed.
            a.value.integer = p.value.kind == devserver::tds::RpcValue::Kind::Integer;
            a.value.national = p.national();
            if (p.value.kind == devserver::tds::RpcValue::Kind::Integer)
                a.value.text = korvane::text::ascii(std::to_string(p.value.integer));
            else if (p.value.kind == devserver::tds::RpcValue::Kind::Text)
                a.value.text = p.value.text;
            c.args.push_back(std::move(a));
        }
        const devserver::CallResponse response = s.engine().runCall(session, c);
        const auto bytes =
            devserver::encodeCallResponse(response, {version, s.engine().options().serverName}, false);
        // A DONEPROC token is one type byte, two of status, two of current command and a row count
        // of 8 bytes in the newer version or 4 in the older: 13 or 9. The size is tested first
        // because the unsigned subtraction would wrap on a shorter reply.
        const size_t doneSize = version == devserver::tds::kTds74 ? 13 : 9;
        check(bytes.size() >= doneSize && bytes[bytes.size() - doneSize] == 0xFE,
              "a call's reply does not end with DONEPROC");
    }
    s.engine().closeSession(session);
    s.restore();
}

} // namespace

void sqlBatch(Input data) {
    if (data.empty())
        return;
    // Bit 0 picks the version and bits 1 and 2 the message kind. 0x03 is a procedure call under
    // kTds71, 0x04 a transaction request under kTds74; kinds 0 and 3 both fall through to the SQL
    // batch.
    const uint32_t version = (data[0] & 1) ? devserver::tds::kTds71 : devserver::tds::kTds74;
    const int kind = (data[0] >> 1) & 3;
    try {
        if (kind == 1) {
            runRequest(devserver::tds::decodeRpcRequest(data.subspan(1), version), version);
            return;
        }
        if (kind == 2) {
            const auto tm = devserver::tds::decodeTmRequest(data.subspan(1), version);
            // The round trip starts from the decoded value and not from the input bytes, so a
            // different but equivalent encoding is accepted.
            const auto again =
                devserver::tds::decodeTmRequest(devserver::tds::encodeTmRequest(tm, version), version);
            check(again.type == tm.type && again.name == tm.name && again.beginNew == tm.beginNew,
                  "a transaction-manager request did not survive encode and decode");
            return;
        }
        const auto batch = devserver::tds::decodeSqlBatch(data.subspan(1), version);
        const auto again = devserver::tds::decodeSqlBatch(
            devserver::tds::encodeSqlBatch(batch.text, version, batch.transactionDescriptor), version);
        check(again.text == batch.text, "a batch text did not survive encode and decode");
        check(again.transactionDescriptor == batch.transactionDescriptor,
              "the transaction descriptor changed");
    } catch (const MalformedMessage&) {
    }
}

void tsql(Input data) {
    const std::u16string sql = text(data);
    // Any text is acceptable here, including nonsense: the lexer must still close its list with
    // End, and the parser must report problems as numbered errors with text.
    const auto lexed = korvane::tsql::tokenize(sql);
    check(!lexed.tokens.empty() && lexed.tokens.back().kind == korvane::tsql::TokenKind::End,
          "the token list does not end with End");
    const auto parsed = korvane::tsql::parseBatch(sql);
    for (const auto& e : parsed.errors)
        check(e.number != 0 && !e.text.empty(), "an error without a number or text");
}

void engine(Input data) {
    const std::u16string sql = text(data);
    if (!staysInScratch(sql))
        return;
    Scratch& s = scratch();
    devserver::SessionState session;
    session.login = u"demo";
    session.database = u"master";
    session.spid = 51;
    s.engine().openSession(session);
    const devserver::BatchResponse response = s.engine().runBatch(session, sql);
    // The batch runs once and its response is encoded for both versions, so its effects on the
    // catalog happen once and both encodings describe the same result.
    for (const uint32_t version : {devserver::tds::kTds71, devserver::tds::kTds74}) {
        const auto bytes =
            devserver::encodeBatchResponse(response, {version, s.engine().options().serverName});
        check(!bytes.empty() && (bytes[bytes.size() - (version == devserver::tds::kTds74 ? 13 : 9)] == 0xFD),
              "the reply does not end with DONE");
    }
    s.engine().closeSession(session);
    s.restore();
}

void session(Input data) {
    // Packets may split the text at odd offsets, so the rule is applied to single bytes.
    if (std::any_of(data.begin(), data.end(), [](uint8_t b) { return b == '/' || b == '\\'; }))
        return;
    // Fetched before the client thread starts, since the first call may build the scratch
    // directory and briefly change the process's working directory.
    Scratch& s = scratch();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        std::abort();
    // The client writes everything, says it is done, and reads until the server closes.
    std::thread client([fd = fds[1], data] {
        // The thread holds only a view of the input and a borrowed descriptor, so both must
        // outlive it. A send may take part of the data, hence the running offset; MSG_NOSIGNAL
        // turns an early close by the server into an error instead of a fatal SIGPIPE.
        size_t at = 0;
        while (at < data.size()) {
            const ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
        ::shutdown(fd, SHUT_WR);
        // Replies are read and thrown away so the server does not stall on a full socket buffer.
        char sink[4096];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    });
    static const std::vector<devserver::LoginAccount> logins = {{u"demo", u"Secr3t!"}};
    static devserver::BatchLog batchLog(nullptr);
    static std::mutex diagnosticsMutex;
    devserver::SessionServices services{s.engine(), logins,           batchLog,
                                        nullptr,    diagnosticsMutex, std::chrono::milliseconds(0)};
    // Owns the client's descriptor from this side. It closes on return, after the join, so the
    // number cannot be reused while the thread is still reading from it.
    const devserver::net::Fd clientEnd(fds[1]);
    // The session owns its end: destroying it closes the socket, which ends the client's
    // read loop.
    devserver::Session(devserver::net::Fd(fds[0]), 51, services).run();
    client.join();
    s.restore();
}

} // namespace korvane::fuzz
