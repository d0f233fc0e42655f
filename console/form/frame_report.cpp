// The frame writer's outcomes in the console's words.
#include "frame_report.h"

#include "status_texts.h"
#include "telk_records.h"

namespace telk {

std::string FrameStatusText(const FrameOutcome& outcome)
{
    switch (outcome.result) {
    case FrameOutcome::Result::kSent: return kStatusPacketSent;
    case FrameOutcome::Result::kTooLong: return FrameRefusedTooLong(outcome.length, TELK_MAX_FRAME_BYTES);
    case FrameOutcome::Result::kPortClosed: return FrameNotSentPortClosed();
    case FrameOutcome::Result::kByteRefused: return FrameNotSentPortRefused(outcome.written + 1, outcome.length);
    case FrameOutcome::Result::kPortLost: return FrameNotSentPortLost(outcome.written, outcome.length);
    case FrameOutcome::Result::kAbandoned: break;
    }
    return {};
}

std::string FrameFailureReason(const FrameOutcome& outcome)
{
    switch (outcome.result) {
    case FrameOutcome::Result::kTooLong:
        return "length " + std::to_string(outcome.length) + " above " + std::to_string(TELK_MAX_FRAME_BYTES);
    case FrameOutcome::Result::kPortClosed: return "the serial port is not open";
    case FrameOutcome::Result::kByteRefused: return "the port refused byte " + std::to_string(outcome.written + 1);
    case FrameOutcome::Result::kPortLost: return "the serial port closed";
    case FrameOutcome::Result::kAbandoned: return "the program ended";
    case FrameOutcome::Result::kSent: break;
    }
    return {};
}

}  // namespace telk
