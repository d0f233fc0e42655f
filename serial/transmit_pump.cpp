// The transmit pump and frame writer: every frame the library holds goes out
// byte by byte, and the status line says whether it did.
#include "transmit_pump.h"

namespace telk {

namespace {

std::string NotSentText(const std::string& reason) { return "T.E.L.K packet not sent: " + reason; }

}  // namespace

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
        host.SetStatus("T.E.L.K frame refused: length " + std::to_string(length) + " above " +
                       std::to_string(TELK_MAX_FRAME_BYTES));
        return;
    }
    // A failed frame is dropped; the library is asked for the next one.
    if (!host.PortOpen()) {
        host.SetStatus(NotSentText("the serial port is not open"));
        return;
    }
    for (int i = 0; i < length; ++i) {
        host.YieldToEvents();
        if (host.ProgramEnding()) return;
        if (!host.OutputByte(frame.Data[i])) {
            host.SetStatus(NotSentText(host.PortOpen() ? "the port refused byte " + std::to_string(i + 1) + " of " +
                                                             std::to_string(length)
                                                       : "the serial port closed after " + std::to_string(i) +
                                                             " of " + std::to_string(length) + " bytes"));
            return;
        }
    }
    host.SetStatus(kStatusPacketSent);
}

}  // namespace telk
