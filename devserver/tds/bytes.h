// Little helpers for reading and writing TDS fields over byte buffers: integers in both byte
// orders, UCS-2LE text. The reader never reads past its span; it throws MalformedMessage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::devserver::tds {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Thrown by every decoder in this library when the bytes do not form the element they claim
// to be (truncated, offsets outside the message, impossible lengths). Sessions close on it.
class MalformedMessage : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ByteWriter {
  public:
    explicit ByteWriter(Bytes& out) : out_(out) {}

    void u8(uint8_t v) { out_.push_back(v); }
    void u16le(uint16_t v);
    void u16be(uint16_t v);
    void u32le(uint32_t v);
    void u32be(uint32_t v);
    void u64le(uint64_t v);
    void bytes(ByteView v) { out_.insert(out_.end(), v.begin(), v.end()); }
    // UCS-2LE code units, no length prefix.
    void ucs2(std::u16string_view s);
    // B_VARCHAR: one byte of character count, then UCS-2LE [MS-TDS 2.2.5.1.3].
    // Longer text is cut at 255 characters so the prefix stays true.
    void bVarchar(std::u16string_view s);
    // US_VARCHAR: USHORT character count, then UCS-2LE [MS-TDS 2.2.5.1.3].
    void usVarchar(std::u16string_view s);

    size_t size() const { return out_.size(); }
    // Overwrites a USHORT written earlier (token lengths are known only at the end).
    void patchU16le(size_t at, uint16_t v);

  private:
    Bytes& out_;
};

class ByteReader {
  public:
    explicit ByteReader(ByteView in) : in_(in) {}

    uint8_t u8();
    // The next byte, left unread.
    uint8_t peekU8() const {
        need(1);
        return in_[pos_];
    }
    uint16_t u16le();
    uint16_t u16be();
    uint32_t u32le();
    uint32_t u32be();
    uint64_t u64le();
    ByteView bytes(size_t n);
    void skip(size_t n) { (void)bytes(n); }
    std::u16string ucs2(size_t chars);

    size_t pos() const { return pos_; }
    size_t remaining() const { return in_.size() - pos_; }
    bool atEnd() const { return pos_ == in_.size(); }

  private:
    void need(size_t n) const;
    ByteView in_;
    size_t pos_ = 0;
};

// UCS-2LE bytes to text; odd byte counts are malformed.
std::u16string decodeUcs2(ByteView bytes);

} // namespace korvane::devserver::tds
