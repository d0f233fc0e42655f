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
        return ReceiveOutcome::PortLost;
    }
    // Line events other than received data change nothing in the console.
    if (event != kCommEventReceive) return ReceiveOutcome::Handled;
    feed.FeedWaiting(port, library);
    return ReceiveOutcome::Handled;
}

}  // namespace telk
