// The receive handler: every byte waiting on the port goes to the packet
// library, in arrival order, each exactly once, as fast as the library's
// queues are emptied.
#pragma once

#include <string>

#include "receive_feed.h"
#include "serial_control.h"
#include "packet_library.h"

namespace telk {

enum class ReceiveOutcome { kHandled, kPortLost };

// Handles one OnComm notification. A lost port (read error or end of file)
// is closed at once, so that it cannot spin, and PortLost returned.
ReceiveOutcome Serial_OnComm(SerialControl& port, PacketLibrary& library, ReceiveFeed& feed);

}  // namespace telk
