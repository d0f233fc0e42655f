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
    case ChunkKind::Frame:
        return std::nullopt;
    case ChunkKind::BadCheck:
        return Rejection::bad_check;
    case ChunkKind::BadLength:
        return Rejection::bad_length;
    case ChunkKind::NdbAboveLimit:
        return Rejection::ndb_above_limit;
    case ChunkKind::BadStuffing:
        return Rejection::bad_stuffing;
    case ChunkKind::BadEdm:
        return Rejection::bad_edm;
    case ChunkKind::OutsideFrame:
        return Rejection::outside_frame;
    case ChunkKind::Incomplete:
        return Rejection::incomplete;
    }
    return Rejection::outside_frame;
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
    if (outcome == WriteOutcome::failed) {
        failing_ = true;
        news_ = News::failed;
    } else if (outcome == WriteOutcome::written && failing_) {
        failing_ = false;
        news_ = News::resumed;
    }
    return outcome;
}

}  // namespace telk::capture
