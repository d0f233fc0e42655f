// The transmit pump and frame writer: every frame the library holds goes out
// byte by byte, and the status line says whether it did.
#include "transmit_pump.h"

#include "status_texts.h"

namespace telk {

void TxTimer_Timer(PacketLibrary& library, TxFrame& frame, FrameWriterHost& host, LibraryQueueRoom& room)
{
    // GetTXPacket puts a copy of each frame on the library's monitor queue,
    // which drops a copy that finds it full: the frame would go out without
    // its monitor line. So while the queue is full the frames wait in the
    // library, and the tick after the monitor tick has emptied it asks again.
    while (room.TransmittedFrameFits()) {
        if (library.GetTXPacket(frame) == 0) break;
        const std::uint64_t monitor_entry = room.CountTransmittedFrame();
        // Off while writing, so that no tick can start a second frame during
        // the writer's yields.
        host.SetTxTimerEnabled(false);
        host.WritingFrame(monitor_entry);
        std::string reason;
        const int written = TransmittData(frame, host, reason);
        if (host.ProgramEnding()) return;
        host.WritingFrame(std::nullopt);
        // A failed frame is dropped, never kept for later; the library is
        // asked for the next one.
        if (written >= 0) host.FrameNotSentInFull(monitor_entry, written, frame.Length, reason);
    }
    host.SetTxTimerEnabled(true);
}

int TransmittData(const TxFrame& frame, FrameWriterHost& host, std::string& reason)
{
    const int length = frame.Length;
    if (length > TELK_MAX_FRAME_BYTES) {
        reason = "length " + std::to_string(length) + " above " + std::to_string(TELK_MAX_FRAME_BYTES);
        host.SetStatus(FrameRefusedTooLong(length, TELK_MAX_FRAME_BYTES));
        return 0;
    }
    if (!host.PortOpen()) {
        reason = "the serial port is not open";
        host.SetStatus(FrameNotSentPortClosed());
        return 0;
    }
    for (int i = 0; i < length; ++i) {
        host.YieldToEvents();
        if (host.ProgramEnding()) return i;
        if (!host.OutputByte(frame.Data[i])) {
            const bool refused = host.PortOpen();
            reason = refused ? "the port refused byte " + std::to_string(i + 1) : "the serial port closed";
            host.SetStatus(refused ? FrameNotSentPortRefused(i + 1, length) : FrameNotSentPortLost(i, length));
            return i;
        }
    }
    host.SetStatus(kStatusPacketSent);
    return -1;
}

}  // namespace telk
