// The transmit pump and frame writer: every frame the library holds goes out
// byte by byte, and the status line says whether it did.
#include "transmit_pump.h"

namespace telk {

bool TxTimer_Timer(PacketLibrary& library, TxFrame& frame, FrameWriterHost& host, LibraryQueueRoom& room)
{
    // A frame taken while the monitor queue is full would never be logged;
    // it waits in the library until the monitor tick has emptied the queue.
    bool frames_may_wait = true;
    while (room.TransmittedFrameFits()) {
        frames_may_wait = library.GetTXPacket(frame) != 0;
        if (!frames_may_wait) break;
        const std::uint64_t monitor_entry = room.CountTransmittedFrame();
        // Off while writing, so that no tick can start a second frame during
        // the writer's yields.
        host.SetTxTimerEnabled(false);
        host.WritingFrame(monitor_entry);
        const FrameOutcome outcome = TransmittData(frame, host);
        if (outcome.result == FrameOutcome::Result::Abandoned) return true;
        host.WritingFrame(std::nullopt);
        // A failed frame is dropped, never kept for later; the library is
        // asked for the next one.
        if (outcome.result != FrameOutcome::Result::Sent) host.FrameNotSentInFull(monitor_entry, outcome);
    }
    host.SetTxTimerEnabled(true);
    return frames_may_wait;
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
    if (length > TELK_MAX_FRAME_BYTES) return report(Result::TooLong, 0);
    if (!host.PortOpen()) return report(Result::PortClosed, 0);
    for (int i = 0; i < length; ++i) {
        host.YieldToEvents();
        if (host.ProgramEnding()) return FrameOutcome{Result::Abandoned, i, length};
        if (!host.OutputByte(frame.Data[i])) return report(host.PortOpen() ? Result::ByteRefused : Result::PortLost, i);
    }
    return report(Result::Sent, length < 0 ? 0 : length);
}

}  // namespace telk
