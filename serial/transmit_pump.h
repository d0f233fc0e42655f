// The transmit pump and frame writer: collects the library's frames on each
// TxTimer tick and writes them to the line one byte at a time, yielding to
// window events before each byte.
#pragma once

#include <cstdint>
#include <optional>

#include "packet_library.h"
#include "receive_feed.h"
#include "telk_records.h"

namespace telk {

// How the writing of one frame ended; the window says it in its own words.
struct FrameOutcome {
    enum class Result {
        kSent,
        // Longer than a frame can be: not one byte written.
        kTooLong,
        // The port was not open when the frame came up.
        kPortClosed,
        // The port is open but did not take byte `written` + 1.
        kByteRefused,
        // The port closed while the frame was being written.
        kPortLost,
        // The program ended during the frame's yields; nothing is reported.
        kAbandoned,
    };
    Result result = Result::kSent;
    // Bytes the port took.
    int written = 0;
    int length = 0;
};

// What the writer needs from the window and the port.
class FrameWriterHost {
public:
    virtual ~FrameWriterHost() = default;
    virtual void SetTxTimerEnabled(bool enabled) = 0;
    virtual void YieldToEvents() = 0;
    // True once the window has been closed; the writer stops at once.
    virtual bool ProgramEnding() const = 0;
    virtual bool PortOpen() const = 0;
    // False when the port did not take the byte.
    virtual bool OutputByte(std::uint8_t byte) = 0;
    // Every frame but an abandoned one ends here, sent or not.
    virtual void FrameWritten(const FrameOutcome& outcome) = 0;
    // The frame whose bytes are being written, by its place among the
    // monitor's entries; nothing once it is done.
    virtual void WritingFrame(std::optional<std::uint64_t> monitor_entry) { static_cast<void>(monitor_entry); }
    // After FrameWritten, for a frame that did not go out whole: its place
    // among the monitor's entries, for the note after its monitor line.
    virtual void FrameNotSentInFull(std::uint64_t monitor_entry, const FrameOutcome& outcome)
    {
        static_cast<void>(monitor_entry);
        static_cast<void>(outcome);
    }
};

// One TxTimer tick: every waiting frame, back to back, as long as the
// library's monitor queue has room for the copy that GetTXPacket puts there.
void TxTimer_Timer(PacketLibrary& library, TxFrame& frame, FrameWriterHost& host, LibraryQueueRoom& room);

// Writes the frame now in `frame` and tells the host how it went.
FrameOutcome TransmittData(const TxFrame& frame, FrameWriterHost& host);

}  // namespace telk
