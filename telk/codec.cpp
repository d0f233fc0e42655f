// Line codec: CRC-16, frame encoding (header, data, check, then consistent
// overhead byte stuffing between 0x00 delimiters) and the frame decoder.
#include "codec.h"

#include <cstring>

namespace telk {
namespace {

constexpr std::uint16_t kCrcPolynomial = 0x1021;
constexpr std::uint16_t kCrcInitial = 0xFFFF;

// kCrcTables[k][x]: the CRC register after byte x followed by k zero bytes,
// starting from zero. Sixteen tables let the CRC take sixteen bytes per step.
constexpr std::size_t kCrcSlices = 16;

constexpr std::array<std::array<std::uint16_t, 256>, kCrcSlices> MakeCrcTables()
{
    std::array<std::array<std::uint16_t, 256>, kCrcSlices> tables{};
    for (unsigned index = 0; index < 256; ++index) {
        auto crc = static_cast<std::uint16_t>(index << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ kCrcPolynomial : crc << 1);
        }
        tables[0][index] = crc;
    }
    for (std::size_t slice = 1; slice < kCrcSlices; ++slice) {
        for (unsigned index = 0; index < 256; ++index) {
            const std::uint16_t previous = tables[slice - 1][index];
            tables[slice][index] = static_cast<std::uint16_t>((previous << 8) ^ tables[0][previous >> 8]);
        }
    }
    return tables;
}

constexpr auto kCrcTables = MakeCrcTables();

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

// The CRC register after count bytes (2 to kCrcSlices) in one step: the
// register enters through the first two bytes, and each byte goes through
// the table for the bytes after it, so that no lookup waits on another.
std::uint16_t CrcSlice(std::uint16_t crc, const std::uint8_t* at, std::size_t count)
{
    const auto& t = kCrcTables;
    unsigned next = t[count - 1][at[0] ^ (crc >> 8)] ^ t[count - 2][at[1] ^ (crc & 0xFF)];
#pragma GCC unroll 16
    for (std::size_t index = 2; index < count; ++index) {
        next ^= t[count - 1 - index][at[index]];
    }
    return static_cast<std::uint16_t>(next);
}

std::uint16_t CrcTables(std::uint16_t crc, const std::uint8_t* at, std::size_t left)
{
    for (; left >= kCrcSlices; left -= kCrcSlices, at += kCrcSlices) {
        crc = CrcSlice(crc, at, kCrcSlices);
    }
    if (left == 1) {
        return static_cast<std::uint16_t>((crc << 8) ^ kCrcTables[0][((crc >> 8) ^ at[0]) & 0xFF]);
    }
    return left == 0 ? crc : CrcSlice(crc, at, left);
}

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> bytes) { return CrcTables(kCrcInitial, bytes.data(), bytes.size()); }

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
    if (used_ < kMaxStuffedBytes) {
        const std::size_t room = kMaxStuffedBytes - used_;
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
    const bool valid = used_ <= kMaxStuffedBytes && UnstuffAndCheck();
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
    // Runs are copied in whole chunks; both buffers have slack for the
    // bytes a last chunk copies past the end of its run.
    constexpr std::size_t kChunk = kCopySlack;
    const std::uint8_t* const stuffed = buffer_.data();
    std::uint8_t* const bytes = content_.data();
    std::size_t in = 0;
    std::size_t out = 0;
    while (in < used_) {
        const std::uint8_t code = stuffed[in];
        const std::size_t run = code - 1u;
        if (in + 1 + run > used_ || out + run > kMaxContentBytes) {
            return false;
        }
        for (std::size_t copied = 0; copied < run; copied += kChunk) {
            std::memcpy(bytes + out + copied, stuffed + in + 1 + copied, kChunk);
        }
        out += run;
        in += 1 + run;
        if (code != kLongestRunCode && in < used_) {
            if (out == kMaxContentBytes) {
                return false;
            }
            bytes[out++] = 0;
        }
    }

    if (out < kHeaderBytes) {
        return false;
    }
    const std::uint16_t count = GetLittleEndian(bytes + kCountAt);
    const std::uint8_t edm = bytes[kEdmAt];
    if (count > kMaxDataBytes || !IsSupportedEdm(edm)) {
        return false;
    }
    const std::size_t checked = kHeaderBytes + count;
    if (out != checked + CheckBytes(edm)) {
        return false;
    }
    if (edm == kEdmCrc16 && Crc16(std::span(bytes, checked)) != GetLittleEndian(bytes + checked)) {
        return false;
    }

    packet_.destination = GetLittleEndian(bytes + kDestinationAt);
    packet_.source = GetLittleEndian(bytes + kSourceAt);
    packet_.edm = edm;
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
