// The devserver's input surfaces as plain functions of bytes, shared by the libFuzzer targets
// and the corpus replay test. Each one feeds the bytes to the real code, swallows the refusal
// that code is allowed to give (MalformedMessage, a closed session) and throws
// InvariantBroken when an answer contradicts itself. Anything else escaping is a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>

namespace korvane::fuzz {

class InvariantBroken : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

using Input = std::span<const uint8_t>;
using EntryPoint = void (*)(Input);

// Byte 0 picks the chunk size the stream is fed in; the rest is the stream. Fed in chunks
// and all at once, the framer must give the same messages and end in the same state.
void framer(Input data);
void prelogin(Input data);
void login7(Input data);
// Byte 0 picks the TDS version (bit 0 clear: 7.4 with ALL_HEADERS, set: 7.1 without) and the
// request (bits 1-2: 0 SQL batch, 1 remote procedure call run by the engine, 2 transaction
// manager request).
void sqlBatch(Input data);
// The bytes as UCS-2LE batch text through the tokenizer and the parser.
void tsql(Input data);
// The bytes as UCS-2LE batch text run by Engine::runBatch for a fresh session against a
// catalog in a temporary directory, then encoded as the TDS reply for 7.1 and 7.4.
void engine(Input data);
// The bytes as everything a client sends on one connection, served by a real Session over
// a socket pair until the client's side is closed.
void session(Input data);

struct Target {
    std::string_view name; // also the corpus folder's name
    EntryPoint run;
};

inline constexpr Target kTargets[] = {
    {"framer", framer}, {"prelogin", prelogin}, {"login7", login7},   {"sql_batch", sqlBatch},
    {"tsql", tsql},     {"engine", engine},     {"session", session},
};

} // namespace korvane::fuzz
