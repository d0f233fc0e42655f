// The receive handler: hands waiting bytes to the packet library and closes
// a port that has gone away.
#include "serial_receive.h"

#include <cstdint>

namespace telk {

ReceiveOutcome Serial_OnComm(SerialControl& port, PacketLibrary& library, ReceiveFeed& feed)
{
    const std::int16_t event = port.CommEvent();
    if (event == kCommEventPortLost) {
        port.setPortOpen(false);
        feed.ForgetTakenBytes();
        return ReceiveOutcome::kPortLost;
    }
    // Line events other than received data change nothing in the console.
    if (event != kCommEventReceive) return ReceiveOutcome::kHandled;
    feed.FeedWaiting(port, library);
    return ReceiveOutcome::kHandled;
}

}  // namespace telk
