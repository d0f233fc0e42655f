// The line codec of the packet library: frames to bytes and bytes to frames,
// with no I/O and no global state. Shared by libtelk.so, the simulated node,
// the tests and the fuzzer. The format is described in docs/line-protocol.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace telk {

inline constexpr std::size_t kMaxDataBytes = 512;
inline constexpr std::size_t kMaxFrameBytes = 1042;

// Error-detection method codes that travel on the line.
inline constexpr std::uint8_t kEdmNone = 0;
inline constexpr std::uint8_t kEdmCrc16 = 4;

struct Packet {
    std::uint16_t destination = 0;
    std::uint16_t source = 0;
    std::uint8_t edm = kEdmCrc16;
    std::uint8_t ack = 0;
    std::uint8_t cmd = 0;
    std::uint16_t count = 0;  // data bytes used, 0..kMaxDataBytes
    std::array<std::uint8_t, kMaxDataBytes> data{};

    friend bool operator==(const Packet&, const Packet&) = default;
};

// CRC used by EDM 4 (parameters in docs/line-protocol.md).
std::uint16_t Crc16(std::span<const std::uint8_t> bytes);

// Whether an EDM code can be encoded and checked.
bool IsSupportedEdm(std::uint8_t edm);

// Writes the whole line frame of packet into out. Returns the frame length
// (1..kMaxFrameBytes), or 0 when the packet cannot travel (count above
// kMaxDataBytes, unsupported edm).
std::size_t EncodeFrame(const Packet& packet, std::span<std::uint8_t, kMaxFrameBytes> out);

// Counters kept by a decoder, in bytes and frames seen on the line.
struct DecoderCounters {
    std::uint64_t bytes_total = 0;     // every byte fed
    std::uint64_t bytes_accepted = 0;  // bytes that belonged to a valid frame
    std::uint64_t bytes_rejected = 0;  // bytes discarded: noise, bad or truncated frames
    std::uint64_t frames_valid = 0;
    std::uint64_t frames_rejected = 0;  // frames started but failing length, check or format
};

// Picks frames out of a byte stream. Feeding the same bytes in any chunking
// gives the same packets and counters.
class Decoder {
public:
    // Takes one line byte. Returns true when it completed a valid frame,
    // whose packet is then available from packet() until the next Feed.
    bool Feed(std::uint8_t byte);

    const Packet& packet() const { return packet_; }
    const DecoderCounters& counters() const { return counters_; }

private:
    Packet packet_{};
    DecoderCounters counters_{};
    std::array<std::uint8_t, kMaxFrameBytes> buffer_{};
    std::size_t used_ = 0;
    bool in_frame_ = false;
    bool overrun_ = false;
    bool escape_ = false;
};

}  // namespace telk
