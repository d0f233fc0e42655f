// The transmit pump and frame writer: collects the library's frames on each
// TxTimer tick and writes them to the line one byte at a time, yielding to
// window events before each byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "packet_library.h"
#include "receive_feed.h"
#include "telk_records.h"

namespace telk {

inline constexpr const char* kStatusPacketSent = "T.E.L.K packet sent";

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
    virtual void SetStatus(const std::string& text) = 0;
    // The frame whose bytes are being written, by its place among the
    // monitor's entries; nothing once it is done.
    virtual void WritingFrame(std::optional<std::uint64_t> monitor_entry) { static_cast<void>(monitor_entry); }
    // A frame that did not go out whole: its place among the monitor's
    // entries, how many of its bytes the port took, and why it stopped.
    virtual void FrameNotSentInFull(std::uint64_t monitor_entry, int written, int length, const std::string& reason)
    {
        static_cast<void>(monitor_entry);
        static_cast<void>(written);
        static_cast<void>(length);
        static_cast<void>(reason);
    }
};

// One TxTimer tick: every waiting frame, back to back, as long as the
// library's monitor queue has room for the copy that GetTXPacket puts there.
void TxTimer_Timer(PacketLibrary& library, TxFrame& frame, FrameWriterHost& host, LibraryQueueRoom& room);

// Writes the frame now in `frame`; returns how many of its bytes the port
// took, or -1 when the frame went out whole.
int TransmittData(const TxFrame& frame, FrameWriterHost& host, std::string& reason);

}  // namespace telk
