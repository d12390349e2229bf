// The batch log: one line per SQL batch a session received, and one per ATTENTION (a client
// cancelling), for tests and demos to read.
//
//   batch <spid>: <text>
//   attention <spid>
//
// <spid> is the session's id in decimal; <text> is the whole batch as a JSON string literal
// (double quotes; \" \\ \n \r \t \b \f and \u00XX for other control characters; \uXXXX for a
// lone surrogate; everything else as UTF-8). So a line never contains a raw newline and
// splitting it at the first ": " gives back the batch exactly. Logins are never logged.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <string_view>

namespace korvane::devserver {

std::string jsonString(std::u16string_view text);
std::string formatBatchLogLine(uint16_t spid, std::u16string_view batch);
std::string formatAttentionLogLine(uint16_t spid);

// Writes whole lines from many sessions without interleaving, flushed at once.
class BatchLog {
  public:
    explicit BatchLog(std::ostream* out) : out_(out) {}
    void write(uint16_t spid, std::u16string_view batch);
    void writeAttention(uint16_t spid);

  private:
    void writeLine(const std::string& line);

    std::ostream* out_;
    std::mutex mutex_;
};

} // namespace korvane::devserver
