// The transmit pump and frame writer: every frame the library holds goes out
// byte by byte, and the status line says whether it did.
#include "transmit_pump.h"

#include "status_texts.h"

namespace telk {

void TxTimer_Timer(PacketLibrary& library, TxFrame& frame, FrameWriterHost& host)
{
    while (library.GetTXPacket(frame) != 0) {
        // Off while writing, so that no tick can start a second frame during
        // the writer's yields.
        host.SetTxTimerEnabled(false);
        TransmittData(frame, host);
        if (host.ProgramEnding()) return;
    }
    host.SetTxTimerEnabled(true);
}

void TransmittData(const TxFrame& frame, FrameWriterHost& host)
{
    const int length = frame.Length;
    if (length > TELK_MAX_FRAME_BYTES) {
        host.SetStatus(FrameRefusedTooLong(length, TELK_MAX_FRAME_BYTES));
        return;
    }
    // A failed frame is dropped; the library is asked for the next one.
    if (!host.PortOpen()) {
        host.SetStatus(FrameNotSentPortClosed());
        return;
    }
    for (int i = 0; i < length; ++i) {
        host.YieldToEvents();
        if (host.ProgramEnding()) return;
        if (!host.OutputByte(frame.Data[i])) {
            host.SetStatus(host.PortOpen() ? FrameNotSentPortRefused(i + 1, length)
                                           : FrameNotSentPortLost(i, length));
            return;
        }
    }
    host.SetStatus(kStatusPacketSent);
}

}  // namespace telk
