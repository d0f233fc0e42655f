// The console's command line: which device stands for the port, the demo
// mode with a simulated node, a file that keeps the monitor's log, a
// capture file,
// reconnecting, the list of ports, help and
// version.
#pragma once

#include <string>
#include <vector>

namespace telk {

struct ConsoleOptions {
    std::string device;  // empty: port 2's own device
    bool demo = false;
    std::string log;         // empty: the log is kept only in the monitor
    std::string capture;     // empty: no pcapng capture
    bool demo_avr = false;   // the demo's node is the firmware under telk-avr
    bool reconnect = false;  // reopen a lost or unavailable port by itself
    bool list_ports = false;
    bool help = false;
    bool version = false;
    std::string error;  // set when the command line cannot be used
};

ConsoleOptions ParseConsoleOptions(const std::vector<std::string>& arguments);
std::string ConsoleUsage(const std::string& program);

}  // namespace telk
