// The console's command line: which device stands for the port, the demo
// mode with a simulated node, a file that keeps the monitor's log, a
// capture file, reconnecting, the list of ports, help and version.
#pragma once

#include <string>
#include <vector>

#include "line_choice.h"

namespace telk {

struct ConsoleOptions : command_line::LineChoice, command_line::Common {
    std::string log;      // empty: the log is kept only in the monitor
    std::string capture;  // empty: no pcapng capture
    std::string error;    // set when the command line cannot be used
};

// The arguments Qt leaves once it has taken its own (-platform and the like).
ConsoleOptions ParseConsoleOptions(const std::vector<std::string>& arguments);
std::string ConsoleUsage(const std::string& program);

}  // namespace telk
