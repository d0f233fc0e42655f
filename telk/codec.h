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

// Why the bytes of one received chunk are no valid frame, in the order a
// receiver finds out. A chunk is what lies between two frames on the line:
// an optional opening delimiter, the stuffed body and the closing delimiter.
enum class FrameFault : std::uint8_t {
    kNone,            // a valid frame
    kOutsideFrame,    // delimiters only, or bytes that opened no frame (below)
    kBadStuffing,     // a code byte points past the closing delimiter
    kBadLength,       // content not 9 + NDB (+ 2 for EDM 4) bytes, or longer than a frame can be
    kNdbAboveLimit,   // NDB above kMaxDataBytes
    kUnsupportedEdm,  // an EDM other than 0 and 4
    kBadCheck,        // the CRC of EDM 4 does not match
    kIncomplete,      // no closing delimiter: the frame was still arriving
};

// The fault of chunk, read as the Decoder reads it. A chunk without an
// opening delimiter (one that closed the bytes before it) is a frame only
// when it has a whole frame's shape, valid or failing its check alone;
// anything else there is noise, bytes outside a frame.
FrameFault ChunkFault(std::span<const std::uint8_t> chunk);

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
    bool Feed(std::uint8_t byte)
    {
        if (byte != kDelimiter) {
            // Bytes beyond the longest frame are only counted; the frame is lost.
            if (used_ < buffer_.size()) {
                buffer_[used_] = byte;
            }
            ++used_;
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
    void AppendRun(std::span<const std::uint8_t> run);
    bool FinishFrame();
    bool UnstuffAndCheck();

    Packet packet_{};
    DecoderCounters counters_{};  // bytes_total without the frame in progress
    // One byte more than the longest body, so that a longer one shows.
    std::array<std::uint8_t, kMaxStuffedBytes + 1> buffer_{};
    std::size_t used_ = 0;     // stuffed bytes of the frame in progress, also beyond the buffer
    std::size_t opening_ = 0;  // 1 when a delimiter opened the frame in progress
    std::size_t frame_bytes_ = 0;
};

}  // namespace telk
