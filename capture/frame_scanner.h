// Splits the received byte stream at frame delimiters into chunks that
// together hold every byte once, in order, and says what each chunk is. The
// packet library decides which frames are valid (RXByteIn's result is handed
// in with each delimiter; the bytes between come in runs or one at a time);
// for the others the codec says why (telk::ChunkFault).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codec.h"

namespace telk::capture {

enum class ChunkKind {
    kFrame,         // a frame the library took as valid
    kBadCheck,      // well formed, but the check failed
    kBadLength,     // content length does not match NDB and EDM, or too long for a frame
    kNdbAboveLimit, // NDB above 512
    kBadStuffing,   // a code byte points past the closing delimiter
    kBadEdm,        // an error-detection method other than 0 and 4
    kOutsideFrame,  // bytes with no frame open: surplus delimiters, bytes before an opening delimiter
    kIncomplete,    // a frame still arriving when the capture ended
};

// "frame", "bad-check", ...: the tags of the log format.
std::string_view ChunkTag(ChunkKind kind);
std::optional<ChunkKind> ChunkKindFromTag(std::string_view tag);
// "bad check", "bytes outside a frame", ...: the reasons shown on screen.
std::string_view ChunkReason(ChunkKind kind);

struct Chunk {
    ChunkKind kind = ChunkKind::kFrame;
    std::vector<std::uint8_t> bytes;
};

// The most bytes one chunk holds: a frame writer takes at most this many at a time.
inline constexpr std::size_t kMaxChunkBytes = kMaxFrameBytes;

// Why a chunk of line bytes that the library did not accept was rejected:
// the codec's reason (telk::ChunkFault) for an optional opening delimiter,
// the stuffed body and the closing delimiter.
ChunkKind ClassifyRejected(std::span<const std::uint8_t> bytes);

class FrameScanner {
public:
    // Takes one line byte and whether the library said that it completed a
    // valid frame; returns the chunks it finished (at most two).
    std::vector<Chunk> Feed(std::uint8_t byte, bool completed_valid_frame);
    // Takes a run of line bytes none of which is a delimiter, as that many
    // Feed calls would; returns the chunks it finished.
    std::vector<Chunk> FeedRun(std::span<const std::uint8_t> run);
    // The bytes still held at the end of a capture.
    std::vector<Chunk> Flush();

private:
    void FinishChunk(ChunkKind kind, std::vector<Chunk>& out);

    std::vector<std::uint8_t> pending_;
    // The pending bytes start with an opening delimiter.
    bool opened_ = false;
    // Delimiters that followed one another beyond the one opening the frame.
    std::size_t surplus_delimiters_ = 0;
    // The frame in progress outgrew a chunk: the rest of it is too long as well.
    bool overlong_ = false;
};

}  // namespace telk::capture
