// The line codec of the packet library: frames to bytes and bytes to frames,
// with no I/O and no global state. Shared by libtelk.so, the simulated node,
// the tests and the fuzzer. The format is described in docs/line-protocol.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace telk {

inline constexpr std::size_t kMaxDataBytes = 512;
inline constexpr std::size_t kMaxFrameBytes = 1042;

// Error-detection method codes that travel on the line.
inline constexpr std::uint8_t kEdmNone = 0;
inline constexpr std::uint8_t kEdmCrc16 = 4;

// ACK values as nodes and this station use them on the line.
inline constexpr std::uint8_t kAckNoneOrPositive = 0;  // request: no answer wanted; answer: done
inline constexpr std::uint8_t kAckRequested = 1;       // request: please answer
inline constexpr std::uint8_t kAckNegative = 2;        // answer: understood but not done

// Frames to this destination are for every station.
inline constexpr std::uint16_t kBroadcastAddress = 0xFFFF;

// Frame content before byte stuffing: header, data, check.
inline constexpr std::size_t kHeaderBytes = 9;
inline constexpr std::size_t kCrcBytes = 2;
inline constexpr std::size_t kMaxContentBytes = kHeaderBytes + kMaxDataBytes + kCrcBytes;
// Stuffing adds one code byte per started run of 254 bytes, plus one.
inline constexpr std::size_t kMaxStuffedBytes = kMaxContentBytes + kMaxContentBytes / 254 + 1;
// The longest frame on the line, both delimiters included.
inline constexpr std::size_t kMaxLineFrameBytes = kMaxStuffedBytes + 2;
static_assert(kMaxLineFrameBytes <= kMaxFrameBytes);

inline constexpr std::uint8_t kDelimiter = 0x00;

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
// Every byte fed ends up in exactly one of: accepted, rejected, or the frame
// still in progress.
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
    // Inline because it runs once per line byte.
    bool Feed(std::uint8_t byte)
    {
        if (byte != kDelimiter) {
            // A local copy, since the byte store could alias used_.
            const std::size_t used = used_;
            // Bytes beyond the buffer all land in one spare slot and are
            // only counted; the frame is lost. A clamp rather than a test:
            // a second branch here costs the per-byte entry point a cycle.
            buffer_[used < kMaxStuffedBytes ? used : kOverflowSlot] = byte;
            used_ = used + 1;
            return false;
        }
        return FinishFrame();
    }

    // Takes a chunk of line bytes and calls on_packet(packet()) for each
    // valid frame it completes. Gives the same packets and counters as
    // feeding the bytes one by one, but copies runs between delimiters whole.
    template <typename OnPacket>
    void FeedChunk(std::span<const std::uint8_t> bytes, OnPacket&& on_packet)
    {
        while (!bytes.empty()) {
            const std::size_t run = FeedRun(bytes);
            if (run == bytes.size()) {
                return;
            }
            bytes = bytes.subspan(run + 1);
            if (Feed(kDelimiter)) {
                on_packet(packet_);
            }
        }
    }

    // Takes the bytes of a chunk up to its first delimiter and returns how
    // many that was (all of them when it holds none). The delimiter, the
    // only byte that can complete a frame, is left for Feed, so that a
    // caller can decide first whether a frame may complete now.
    std::size_t FeedRun(std::span<const std::uint8_t> bytes)
    {
        if (bytes.empty()) {
            return 0;
        }
        const auto* delimiter = static_cast<const std::uint8_t*>(std::memchr(bytes.data(), kDelimiter, bytes.size()));
        const std::size_t run = delimiter == nullptr ? bytes.size() : static_cast<std::size_t>(delimiter - bytes.data());
        AppendRun(bytes.first(run));
        return run;
    }

    const Packet& packet() const { return packet_; }
    // Includes the bytes of the frame in progress in bytes_total.
    DecoderCounters counters() const
    {
        DecoderCounters counters = counters_;
        counters.bytes_total += opening_ + used_;
        return counters;
    }
    // Line bytes of the last valid frame, its delimiters included.
    std::size_t frame_bytes() const { return frame_bytes_; }

private:
    // Room for wide copies that run past the last byte used.
    static constexpr std::size_t kCopySlack = 16;
    // Within the slack, so never part of a frame that is unstuffed.
    static constexpr std::size_t kOverflowSlot = kMaxStuffedBytes;
    static_assert(kOverflowSlot < kMaxStuffedBytes + kCopySlack);

    void AppendRun(std::span<const std::uint8_t> run);
    bool FinishFrame();
    bool UnstuffAndCheck();

    Packet packet_{};
    DecoderCounters counters_{};  // bytes_total without the frame in progress
    std::array<std::uint8_t, kMaxStuffedBytes + kCopySlack> buffer_{};
    std::array<std::uint8_t, kMaxContentBytes + kCopySlack> content_{};
    std::size_t used_ = 0;     // stuffed bytes of the frame in progress, also beyond the buffer
    std::size_t opening_ = 0;  // 1 when a delimiter opened the frame in progress
    std::size_t frame_bytes_ = 0;
};

}  // namespace telk
