// The transmit pump and frame writer: every frame the library holds goes out
// byte by byte, and the status line says whether it did.
#include "transmit_pump.h"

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
        const FrameOutcome outcome = TransmittData(frame, host);
        if (outcome.result == FrameOutcome::Result::kAbandoned) return;
        host.WritingFrame(std::nullopt);
        // A failed frame is dropped, never kept for later; the library is
        // asked for the next one.
        if (outcome.result != FrameOutcome::Result::kSent) host.FrameNotSentInFull(monitor_entry, outcome);
    }
    host.SetTxTimerEnabled(true);
}

FrameOutcome TransmittData(const TxFrame& frame, FrameWriterHost& host)
{
    using Result = FrameOutcome::Result;
    const int length = frame.Length;
    const auto report = [&](Result result, int written) {
        const FrameOutcome outcome{result, written, length};
        host.FrameWritten(outcome);
        return outcome;
    };
    if (length > TELK_MAX_FRAME_BYTES) return report(Result::kTooLong, 0);
    if (!host.PortOpen()) return report(Result::kPortClosed, 0);
    for (int i = 0; i < length; ++i) {
        host.YieldToEvents();
        if (host.ProgramEnding()) return FrameOutcome{Result::kAbandoned, i, length};
        if (!host.OutputByte(frame.Data[i])) return report(host.PortOpen() ? Result::kByteRefused : Result::kPortLost, i);
    }
    return report(Result::kSent, length < 0 ? 0 : length);
}

}  // namespace telk
