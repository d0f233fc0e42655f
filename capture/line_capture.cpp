// The tap in front of the packet library and the recorder behind it.
#include "line_capture.h"

#include <algorithm>

namespace telk::capture {

CaptureHeader LineCaptureHeader(std::string application, const std::string& device, const std::string& settings)
{
    return CaptureHeader{std::move(application), device, "T.E.L.K line on " + device + ", " + settings};
}

std::optional<Rejection> RejectionOf(ChunkKind kind)
{
    switch (kind) {
    case ChunkKind::kFrame:
        return std::nullopt;
    case ChunkKind::kBadCheck:
        return Rejection::kBadCheck;
    case ChunkKind::kBadLength:
        return Rejection::kBadLength;
    case ChunkKind::kNdbAboveLimit:
        return Rejection::kNdbAboveLimit;
    case ChunkKind::kBadStuffing:
        return Rejection::kBadStuffing;
    case ChunkKind::kBadEdm:
        return Rejection::kBadEdm;
    case ChunkKind::kOutsideFrame:
        return Rejection::kOutsideFrame;
    case ChunkKind::kIncomplete:
        return Rejection::kIncomplete;
    }
    return Rejection::kOutsideFrame;
}

std::int16_t LibraryTap::GetTXPacket(TxFrame& frame)
{
    const std::int16_t result = library_.GetTXPacket(frame);
    if (result != 0) {
        const auto length = static_cast<std::size_t>(std::clamp<int>(frame.Length, 0, TELK_MAX_FRAME_BYTES));
        observer_.Transmitted(std::span<const std::uint8_t>(frame.Data, length));
    }
    return result;
}

std::int16_t LibraryTap::RXByteIn(std::int16_t value)
{
    const std::int16_t result = library_.RXByteIn(value);
    ++bytes_fed_;
    for (Chunk& chunk : scanner_.Feed(static_cast<std::uint8_t>(value), result != 0)) {
        observer_.Received(std::move(chunk));
    }
    return result;
}

std::int16_t LibraryTap::RXBytesIn(const std::uint8_t* bytes, std::int16_t count)
{
    const std::int16_t taken = library_.RXBytesIn(bytes, count);
    if (taken <= 0) return taken;
    bytes_fed_ += static_cast<std::uint64_t>(taken);
    for (Chunk& chunk : scanner_.FeedRun(std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(taken)))) {
        observer_.Received(std::move(chunk));
    }
    return taken;
}

void LibraryTap::Flush()
{
    for (Chunk& chunk : scanner_.Flush()) observer_.Received(std::move(chunk));
}

WriteOutcome CaptureRecorder::Record(WallMicros time, ChunkKind kind, std::span<const std::uint8_t> bytes,
                                     Direction direction)
{
    const Timestamp stamp{std::chrono::microseconds{time}};
    const std::optional<Rejection> rejection = RejectionOf(kind);
    return Note(rejection ? writer_.WriteRejected(stamp, bytes, *rejection)
                          : writer_.WriteFrame(stamp, bytes, direction));
}

WriteOutcome CaptureRecorder::Note(WriteOutcome outcome)
{
    if (outcome == WriteOutcome::kFailed) {
        failing_ = true;
        news_ = News::kFailed;
    } else if (outcome == WriteOutcome::kWritten && failing_) {
        failing_ = false;
        news_ = News::kResumed;
    }
    return outcome;
}

}  // namespace telk::capture
