// The transmit pump and frame writer: collects the library's frames on each
// TxTimer tick and writes them to the line one byte at a time, yielding to
// window events before each byte.
#pragma once

#include <cstdint>
#include <string>

#include "packet_library.h"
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
};

// One TxTimer tick: every waiting frame, back to back.
void TxTimer_Timer(PacketLibrary& library, TxFrame& frame, FrameWriterHost& host);

// Writes the frame now in `frame`.
void TransmittData(const TxFrame& frame, FrameWriterHost& host);

}  // namespace telk
