// Sorts line bytes into frames and rejected chunks; the reasons come from the
// framing and the header as docs/line-protocol.md gives them.
#include "frame_scanner.h"

#include <array>
#include <utility>

#include "telk_records.h"

namespace telk::capture {
namespace {

constexpr std::uint8_t kDelimiter = 0x00;
constexpr std::size_t kHeaderBytes = 9;
constexpr std::size_t kCheckBytes = 2;
constexpr std::size_t kMaxDataBytes = TELK_MAX_DATA_BYTES;
// The longest stuffed body a receiver keeps; a longer one is discarded.
constexpr std::size_t kMaxStuffedBytes = 526;
constexpr std::uint8_t kEdmNone = 0;
constexpr std::uint8_t kEdmCrc16 = 4;

struct KindNames {
    ChunkKind kind;
    std::string_view tag;
    std::string_view reason;
};

constexpr std::array<KindNames, 7> kNames{{
    {ChunkKind::Frame, "frame", "frame"},
    {ChunkKind::BadCheck, "bad-check", "bad check"},
    {ChunkKind::BadLength, "bad-length", "bad length"},
    {ChunkKind::BadStuffing, "bad-stuffing", "bad stuffing"},
    {ChunkKind::BadEdm, "bad-edm", "unsupported EDM"},
    {ChunkKind::OutsideFrame, "outside-frame", "bytes outside a frame"},
    {ChunkKind::Incomplete, "incomplete", "incomplete frame"},
}};

// Why the stuffed body bytes[start, end) is no valid frame, from its framing
// and header alone.
ChunkKind ClassifyBody(const std::vector<std::uint8_t>& bytes, std::size_t start, std::size_t end)
{
    if (end <= start) return ChunkKind::OutsideFrame;
    if (end - start > kMaxStuffedBytes) return ChunkKind::BadLength;

    std::vector<std::uint8_t> content;
    std::size_t at = start;
    while (at < end) {
        const std::size_t code = bytes[at];
        if (code == 0 || at + code > end) return ChunkKind::BadStuffing;
        content.insert(content.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 1),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + code));
        at += code;
        if (code < 0xFF && at < end) content.push_back(0);
    }
    if (content.size() < kHeaderBytes) return ChunkKind::BadLength;
    const std::size_t count = content[4] | (std::size_t{content[5]} << 8);
    const std::uint8_t edm = content[6];
    if (count > kMaxDataBytes) return ChunkKind::BadLength;
    if (edm != kEdmNone && edm != kEdmCrc16) return ChunkKind::BadEdm;
    const std::size_t expected = kHeaderBytes + count + (edm == kEdmCrc16 ? kCheckBytes : 0);
    if (content.size() != expected) return ChunkKind::BadLength;
    // Everything the framing can tell is right: the library checked the CRC.
    return ChunkKind::BadCheck;
}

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

ChunkKind ClassifyRejected(const std::vector<std::uint8_t>& bytes, bool opened)
{
    const std::size_t body_start = opened ? 1 : 0;
    const std::size_t body_end = !bytes.empty() && bytes.back() == kDelimiter ? bytes.size() - 1 : bytes.size();
    const ChunkKind kind = ClassifyBody(bytes, body_start, body_end);
    // A frame begins with a delimiter. Bytes that came while none was open
    // belong to no frame, unless they make a whole frame that fails only its
    // check (a frame whose opening delimiter closed the noise before it).
    if (!opened && kind != ChunkKind::BadCheck) return ChunkKind::OutsideFrame;
    return kind;
}

void FrameScanner::FinishChunk(ChunkKind kind, std::vector<Chunk>& out)
{
    out.push_back(Chunk{kind, std::move(pending_)});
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
            ChunkKind kind = ChunkKind::BadLength;
            if (completed_valid_frame) {
                kind = ChunkKind::Frame;
            } else if (!overlong_) {
                kind = ClassifyRejected(pending_, opened_);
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
    if (surplus_delimiters_ > 0) {
        out.push_back(Chunk{ChunkKind::OutsideFrame, std::vector<std::uint8_t>(surplus_delimiters_, kDelimiter)});
        surplus_delimiters_ = 0;
    }
    pending_.push_back(byte);
    if (pending_.size() == kMaxChunkBytes) {
        // Far longer than any frame: the library discards it at its closing
        // delimiter, and a line holds at most this much.
        overlong_ = true;
        FinishChunk(ChunkKind::BadLength, out);
    }
    return out;
}

std::vector<Chunk> FrameScanner::Flush()
{
    std::vector<Chunk> out;
    if (surplus_delimiters_ > 0) {
        out.push_back(Chunk{ChunkKind::OutsideFrame, std::vector<std::uint8_t>(surplus_delimiters_, kDelimiter)});
        surplus_delimiters_ = 0;
    }
    if (!pending_.empty()) FinishChunk(overlong_ ? ChunkKind::BadLength : ChunkKind::Incomplete, out);
    overlong_ = false;
    return out;
}

}  // namespace telk::capture
