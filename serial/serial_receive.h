// The receive handler: every byte waiting on the port goes to the packet
// library, in arrival order, each exactly once.
#pragma once

#include <functional>
#include <string>

#include "serial_control.h"
#include "packet_library.h"

namespace telk {

// Handles one OnComm notification. A lost port (read error or end of file)
// is closed and reported through status, so that it cannot spin.
void Serial_OnComm(SerialControl& port, PacketLibrary& library,
                   const std::function<void(const std::string&)>& status);

}  // namespace telk
