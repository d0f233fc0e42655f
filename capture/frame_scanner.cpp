// Sorts line bytes into frames and rejected chunks; the reasons are the
// codec's, so that the capture and the library read the framing alike.
#include "frame_scanner.h"

#include <algorithm>
#include <array>
#include <utility>

#include "codec.h"

namespace telk::capture {
namespace {

struct KindNames {
    ChunkKind kind;
    std::string_view tag;
    std::string_view reason;
};

constexpr std::array<KindNames, 8> kNames{{
    {ChunkKind::kFrame, "frame", "frame"},
    {ChunkKind::kBadCheck, "bad-check", "bad check"},
    {ChunkKind::kBadLength, "bad-length", "bad length"},
    {ChunkKind::kNdbAboveLimit, "ndb-above-limit", "NDB above 512"},
    {ChunkKind::kBadStuffing, "bad-stuffing", "bad stuffing"},
    {ChunkKind::kBadEdm, "bad-edm", "unsupported EDM"},
    {ChunkKind::kOutsideFrame, "outside-frame", "bytes outside a frame"},
    {ChunkKind::kIncomplete, "incomplete", "incomplete frame"},
}};

}  // namespace

std::string_view ChunkTag(ChunkKind kind)
{
    for (const KindNames& names : kNames) {
        if (names.kind == kind) return names.tag;
    }
    return {};
}

std::optional<ChunkKind> ChunkKindFromTag(std::string_view tag)
{
    for (const KindNames& names : kNames) {
        if (names.tag == tag) return names.kind;
    }
    return std::nullopt;
}

std::string_view ChunkReason(ChunkKind kind)
{
    for (const KindNames& names : kNames) {
        if (names.kind == kind) return names.reason;
    }
    return {};
}

ChunkKind ClassifyRejected(std::span<const std::uint8_t> bytes)
{
    switch (ChunkFault(bytes)) {
    case FrameFault::kNone:
        // The codec would take it: only a library that reads differently
        // rejects it, and the framing is right, so the check is what is left.
    case FrameFault::kBadCheck:
        return ChunkKind::kBadCheck;
    case FrameFault::kOutsideFrame:
        return ChunkKind::kOutsideFrame;
    case FrameFault::kBadStuffing:
        return ChunkKind::kBadStuffing;
    case FrameFault::kBadLength:
        return ChunkKind::kBadLength;
    case FrameFault::kNdbAboveLimit:
        return ChunkKind::kNdbAboveLimit;
    case FrameFault::kUnsupportedEdm:
        return ChunkKind::kBadEdm;
    case FrameFault::kIncomplete:
        return ChunkKind::kIncomplete;
    }
    return ChunkKind::kOutsideFrame;
}

void FrameScanner::FinishChunk(ChunkKind kind, std::vector<Chunk>& out)
{
    // A copy of the exact size: the pending buffer keeps its room for the
    // next frame instead of growing again byte by byte.
    out.push_back(Chunk{kind, std::vector<std::uint8_t>(pending_.begin(), pending_.end())});
    pending_.clear();
    opened_ = false;
}

std::vector<Chunk> FrameScanner::Feed(std::uint8_t byte, bool completed_valid_frame)
{
    std::vector<Chunk> out;
    if (byte == kDelimiter) {
        const bool has_body = pending_.size() > (opened_ ? 1U : 0U);
        if (has_body || overlong_) {
            pending_.push_back(byte);
            ChunkKind kind = ChunkKind::kBadLength;
            if (completed_valid_frame) {
                kind = ChunkKind::kFrame;
            } else if (!overlong_) {
                kind = ClassifyRejected(pending_);
            }
            overlong_ = false;
            FinishChunk(kind, out);
        } else if (opened_) {
            // Only one delimiter opens a frame; the one before was surplus.
            ++surplus_delimiters_;
        } else {
            pending_.push_back(byte);
            opened_ = true;
        }
        return out;
    }
    return FeedRun(std::span<const std::uint8_t>(&byte, 1));
}

std::vector<Chunk> FrameScanner::FeedRun(std::span<const std::uint8_t> run)
{
    std::vector<Chunk> out;
    if (run.empty()) return out;
    if (surplus_delimiters_ > 0) {
        out.push_back(Chunk{ChunkKind::kOutsideFrame, std::vector<std::uint8_t>(surplus_delimiters_, kDelimiter)});
        surplus_delimiters_ = 0;
    }
    while (!run.empty()) {
        // Split where Feed would: a chunk never holds more than the most.
        const std::size_t taken = std::min(run.size(), kMaxChunkBytes - pending_.size());
        pending_.insert(pending_.end(), run.begin(), run.begin() + static_cast<std::ptrdiff_t>(taken));
        run = run.subspan(taken);
        if (pending_.size() == kMaxChunkBytes) {
            // Far longer than any frame: the library discards it at its
            // closing delimiter, and a line holds at most this much.
            overlong_ = true;
            FinishChunk(ChunkKind::kBadLength, out);
        }
    }
    return out;
}

std::vector<Chunk> FrameScanner::Flush()
{
    std::vector<Chunk> out;
    if (surplus_delimiters_ > 0) {
        out.push_back(Chunk{ChunkKind::kOutsideFrame, std::vector<std::uint8_t>(surplus_delimiters_, kDelimiter)});
        surplus_delimiters_ = 0;
    }
    if (!pending_.empty()) FinishChunk(overlong_ ? ChunkKind::kBadLength : ClassifyRejected(pending_), out);
    overlong_ = false;
    return out;
}

}  // namespace telk::capture
