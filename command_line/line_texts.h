// The words every program says for a line that cannot be opened (the
// console in its message box and status line, the tools on standard
// error): what stood in the way and what the operator can do about it.
// Plain C++, no Qt.
#pragma once

#include <string>

#include "line_outcome.h"

namespace telk {

// "Cannot open /dev/ttyUSB0: permission denied. Add your user to …".
std::string LineRefusalText(const LineRefusal& refusal);

// A network line's failure, by the step it failed at: "Cannot connect to
// rack-7:4001: Connection refused", "rack-7:4001 closed the connection".
std::string NetworkFailureText(const NetworkFailure& failure);

// Why an open line went: "/dev/ttyUSB0 was disconnected".
std::string LineLossText(const LineLoss& loss);
// "Port 2 lost: /dev/ttyUSB0 was disconnected", as standard error says it.
std::string PortLostText(int port, const LineLoss& loss);

// What --demo or --demo=avr lacks and what to install; folder is the
// program's own, where telk-node was looked for.
std::string DemoNodeMissingText(bool avr, const std::string& folder);

// "Port 2 reconnected: /dev/ttyUSB0", with the device a link or by-id name
// led to beside it when that is another name.
std::string PortReconnectedText(int port, const std::string& device, const std::string& resolved);

}  // namespace telk
