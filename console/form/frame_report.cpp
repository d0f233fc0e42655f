// The frame writer's outcomes in the console's words.
#include "frame_report.h"

#include "status_texts.h"
#include "telk_records.h"

namespace telk {

std::string FrameStatusText(const FrameOutcome& outcome)
{
    switch (outcome.result) {
    case FrameOutcome::Result::Sent: return kStatusPacketSent;
    case FrameOutcome::Result::TooLong: return FrameRefusedTooLong(outcome.length, TELK_MAX_FRAME_BYTES);
    case FrameOutcome::Result::PortClosed: return FrameNotSentPortClosed();
    case FrameOutcome::Result::ByteRefused: return FrameNotSentPortRefused(outcome.written + 1, outcome.length);
    case FrameOutcome::Result::PortLost: return FrameNotSentPortLost(outcome.written, outcome.length);
    case FrameOutcome::Result::Abandoned: break;
    }
    return {};
}

std::string FrameFailureReason(const FrameOutcome& outcome)
{
    switch (outcome.result) {
    case FrameOutcome::Result::TooLong:
        return "length " + std::to_string(outcome.length) + " above " + std::to_string(TELK_MAX_FRAME_BYTES);
    case FrameOutcome::Result::PortClosed: return "the serial port is not open";
    case FrameOutcome::Result::ByteRefused: return "the port refused byte " + std::to_string(outcome.written + 1);
    case FrameOutcome::Result::PortLost: return "the serial port closed";
    case FrameOutcome::Result::Abandoned: return "the program ended";
    case FrameOutcome::Result::Sent: break;
    }
    return {};
}

}  // namespace telk
