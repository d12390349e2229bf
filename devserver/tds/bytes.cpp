// Byte-level readers and writers shared by all TDS elements.
#include "tds/bytes.h"

#include <algorithm>

namespace korvane::devserver::tds {

void ByteWriter::u16le(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v));
    out_.push_back(static_cast<uint8_t>(v >> 8));
}

void ByteWriter::u16be(uint16_t v) {
    out_.push_back(static_cast<uint8_t>(v >> 8));
    out_.push_back(static_cast<uint8_t>(v));
}

void ByteWriter::u32le(uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out_.push_back(static_cast<uint8_t>(v >> shift));
}

void ByteWriter::u32be(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out_.push_back(static_cast<uint8_t>(v >> shift));
}

void ByteWriter::u64le(uint64_t v) {
    for (int shift = 0; shift < 64; shift += 8)
        out_.push_back(static_cast<uint8_t>(v >> shift));
}

void ByteWriter::ucs2(std::u16string_view s) {
    for (char16_t c : s)
        u16le(static_cast<uint16_t>(c));
}

void ByteWriter::bVarchar(std::u16string_view s) {
    s = s.substr(0, std::min<size_t>(s.size(), 255));
    u8(static_cast<uint8_t>(s.size()));
    ucs2(s);
}

void ByteWriter::usVarchar(std::u16string_view s) {
    s = s.substr(0, std::min<size_t>(s.size(), 0xFFFF));
    u16le(static_cast<uint16_t>(s.size()));
    ucs2(s);
}

void ByteWriter::patchU16le(size_t at, uint16_t v) {
    out_.at(at) = static_cast<uint8_t>(v);
    out_.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

void ByteReader::need(size_t n) const {
    if (n > remaining())
        throw MalformedMessage("truncated: need " + std::to_string(n) + " bytes at offset " +
                               std::to_string(pos_) + ", have " + std::to_string(remaining()));
}

uint8_t ByteReader::u8() {
    need(1);
    return in_[pos_++];
}

uint16_t ByteReader::u16le() {
    need(2);
    uint16_t v = static_cast<uint16_t>(in_[pos_] | (in_[pos_ + 1] << 8));
    pos_ += 2;
    return v;
}

uint16_t ByteReader::u16be() {
    need(2);
    uint16_t v = static_cast<uint16_t>((in_[pos_] << 8) | in_[pos_ + 1]);
    pos_ += 2;
    return v;
}

uint32_t ByteReader::u32le() {
    need(4);
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | in_[pos_ + static_cast<size_t>(i)];
    pos_ += 4;
    return v;
}

uint32_t ByteReader::u32be() {
    need(4);
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | in_[pos_ + i];
    pos_ += 4;
    return v;
}

uint64_t ByteReader::u64le() {
    need(8);
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | in_[pos_ + static_cast<size_t>(i)];
    pos_ += 8;
    return v;
}

ByteView ByteReader::bytes(size_t n) {
    need(n);
    ByteView v = in_.subspan(pos_, n);
    pos_ += n;
    return v;
}

std::u16string ByteReader::ucs2(size_t chars) {
    if (chars > remaining() / 2)
        need(chars * 2); // throws with the offsets in the message
    return decodeUcs2(bytes(chars * 2));
}

std::u16string decodeUcs2(ByteView bytes) {
    if (bytes.size() % 2 != 0)
        throw MalformedMessage("UCS-2 text with an odd byte count (" + std::to_string(bytes.size()) + ")");
    std::u16string s;
    s.reserve(bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); i += 2)
        s.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return s;
}

} // namespace korvane::devserver::tds
