// Line codec: CRC-16, frame encoding (header, data, check, then consistent
// overhead byte stuffing between 0x00 delimiters) and the frame decoder.
#include "codec.h"

#include <cstring>

namespace telk {
namespace {

constexpr std::uint16_t kCrcPolynomial = 0x1021;
constexpr std::uint16_t kCrcInitial = 0xFFFF;

// kCrcTable[x]: the CRC register after byte x, starting from zero.
constexpr std::array<std::uint16_t, 256> MakeCrcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned index = 0; index < 256; ++index) {
        auto crc = static_cast<std::uint16_t>(index << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ kCrcPolynomial : crc << 1);
        }
        table[index] = crc;
    }
    return table;
}

constexpr auto kCrcTable = MakeCrcTable();

std::size_t CheckBytes(std::uint8_t edm) { return edm == kEdmCrc16 ? kCrcBytes : 0; }

void PutLittleEndian(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t GetLittleEndian(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | (at[1] << 8)); }

// Header offsets within the frame content.
constexpr std::size_t kDestinationAt = 0;
constexpr std::size_t kSourceAt = 2;
constexpr std::size_t kCountAt = 4;
constexpr std::size_t kEdmAt = 6;
constexpr std::size_t kAckAt = 7;
constexpr std::size_t kCmdAt = 8;

constexpr std::uint8_t kLongestRunCode = 0xFF;

// Unstuffs body (the bytes between two delimiters) into content and
// returns the content's size, or the fault that stops it.
FrameFault Unstuff(std::span<const std::uint8_t> body, std::array<std::uint8_t, kMaxContentBytes>& content,
                   std::size_t& size)
{
    if (body.size() > kMaxStuffedBytes) {
        return FrameFault::kBadLength;
    }
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < body.size()) {
        const std::uint8_t code = body[in];
        const std::size_t run = code - 1u;
        if (code == kDelimiter || in + 1 + run > body.size()) {
            return FrameFault::kBadStuffing;
        }
        const bool zero_follows = code != kLongestRunCode && in + 1 + run < body.size();
        if (out + run + (zero_follows ? 1 : 0) > kMaxContentBytes) {
            return FrameFault::kBadLength;
        }
        std::memcpy(content.data() + out, body.data() + in + 1, run);
        out += run;
        in += 1 + run;
        if (zero_follows) {
            content[out++] = 0;
        }
    }
    size = out;
    return FrameFault::kNone;
}

// Whether content[0, size) is a frame's header, data and check.
FrameFault CheckContent(const std::array<std::uint8_t, kMaxContentBytes>& content, std::size_t size)
{
    if (size < kHeaderBytes) {
        return FrameFault::kBadLength;
    }
    const std::uint16_t count = GetLittleEndian(&content[kCountAt]);
    const std::uint8_t edm = content[kEdmAt];
    if (count > kMaxDataBytes) {
        return FrameFault::kNdbAboveLimit;
    }
    if (!IsSupportedEdm(edm)) {
        return FrameFault::kUnsupportedEdm;
    }
    const std::size_t checked = kHeaderBytes + count;
    if (size != checked + CheckBytes(edm)) {
        return FrameFault::kBadLength;
    }
    if (edm == kEdmCrc16 && Crc16(std::span(content.data(), checked)) != GetLittleEndian(&content[checked])) {
        return FrameFault::kBadCheck;
    }
    return FrameFault::kNone;
}

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> bytes)
{
    std::uint16_t crc = kCrcInitial;
    for (const std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[(crc >> 8) ^ byte]);
    }
    return crc;
}

FrameFault ChunkFault(std::span<const std::uint8_t> chunk)
{
    const bool opened = !chunk.empty() && chunk.front() == kDelimiter;
    const std::span<const std::uint8_t> rest = chunk.subspan(opened ? 1 : 0);
    if (rest.empty() || rest.front() == kDelimiter) {
        return FrameFault::kOutsideFrame;
    }
    if (rest.back() != kDelimiter) {
        return FrameFault::kIncomplete;
    }
    const std::span<const std::uint8_t> body = rest.first(rest.size() - 1);
    if (std::memchr(body.data(), kDelimiter, body.size()) != nullptr) {
        // More than one chunk: the bytes up to the first delimiter are one.
        return FrameFault::kOutsideFrame;
    }
    std::array<std::uint8_t, kMaxContentBytes> content;
    std::size_t size = 0;
    FrameFault fault = Unstuff(body, content, size);
    if (fault == FrameFault::kNone) {
        fault = CheckContent(content, size);
    }
    if (!opened && fault != FrameFault::kNone && fault != FrameFault::kBadCheck) {
        return FrameFault::kOutsideFrame;
    }
    return fault;
}

bool IsSupportedEdm(std::uint8_t edm) { return edm == kEdmNone || edm == kEdmCrc16; }

std::size_t EncodeFrame(const Packet& packet, std::span<std::uint8_t, kMaxFrameBytes> out)
{
    if (packet.count > kMaxDataBytes || !IsSupportedEdm(packet.edm)) {
        return 0;
    }
    std::array<std::uint8_t, kMaxContentBytes> content;
    PutLittleEndian(&content[kDestinationAt], packet.destination);
    PutLittleEndian(&content[kSourceAt], packet.source);
    PutLittleEndian(&content[kCountAt], packet.count);
    content[kEdmAt] = packet.edm;
    content[kAckAt] = packet.ack;
    content[kCmdAt] = packet.cmd;
    std::memcpy(&content[kHeaderBytes], packet.data.data(), packet.count);
    std::size_t content_size = kHeaderBytes + packet.count;
    if (packet.edm == kEdmCrc16) {
        const std::uint16_t crc = Crc16(std::span(content.data(), content_size));
        PutLittleEndian(&content[content_size], crc);
        content_size += kCrcBytes;
    }

    // Each run of up to 254 non-zero bytes is preceded by a code byte that
    // says where the next zero (or the next code byte) is.
    std::size_t written = 0;
    out[written++] = kDelimiter;
    std::size_t code_at = written++;
    std::uint8_t code = 1;
    for (std::size_t index = 0; index < content_size; ++index) {
        const std::uint8_t byte = content[index];
        if (byte == 0) {
            out[code_at] = code;
            code_at = written++;
            code = 1;
            continue;
        }
        out[written++] = byte;
        if (++code == kLongestRunCode) {
            out[code_at] = code;
            code_at = written++;
            code = 1;
        }
    }
    out[code_at] = code;
    out[written++] = kDelimiter;
    return written;
}

void Decoder::AppendRun(std::span<const std::uint8_t> run)
{
    if (used_ < buffer_.size()) {
        const std::size_t room = buffer_.size() - used_;
        std::memcpy(buffer_.data() + used_, run.data(), run.size() < room ? run.size() : room);
    }
    used_ += run.size();
}

bool Decoder::FinishFrame()
{
    if (used_ == 0) {
        // A delimiter with nothing before it opens the next frame; only one
        // such delimiter per frame is part of it, any further ones are fill.
        if (opening_ != 0) {
            ++counters_.bytes_total;
            ++counters_.bytes_rejected;
        }
        opening_ = 1;
        return false;
    }
    const std::size_t line_bytes = opening_ + used_ + 1;
    const bool valid = UnstuffAndCheck();
    counters_.bytes_total += line_bytes;
    if (valid) {
        ++counters_.frames_valid;
        counters_.bytes_accepted += line_bytes;
        frame_bytes_ = line_bytes;
    } else {
        ++counters_.frames_rejected;
        counters_.bytes_rejected += line_bytes;
    }
    opening_ = 0;
    used_ = 0;
    return valid;
}

bool Decoder::UnstuffAndCheck()
{
    std::array<std::uint8_t, kMaxContentBytes> content;
    std::size_t size = 0;
    const std::span<const std::uint8_t> body(buffer_.data(), used_ < buffer_.size() ? used_ : buffer_.size());
    if (Unstuff(body, content, size) != FrameFault::kNone ||
        CheckContent(content, size) != FrameFault::kNone) {
        return false;
    }
    const std::uint8_t* const bytes = content.data();
    const std::uint16_t count = GetLittleEndian(bytes + kCountAt);
    packet_.destination = GetLittleEndian(bytes + kDestinationAt);
    packet_.source = GetLittleEndian(bytes + kSourceAt);
    packet_.edm = bytes[kEdmAt];
    packet_.ack = bytes[kAckAt];
    packet_.cmd = bytes[kCmdAt];
    // Only the bytes the previous packet used can be non-zero beyond count.
    if (count < packet_.count) {
        std::memset(packet_.data.data() + count, 0, packet_.count - count);
    }
    std::memcpy(packet_.data.data(), bytes + kHeaderBytes, count);
    packet_.count = count;
    return true;
}

}  // namespace telk
