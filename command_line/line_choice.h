// The options with which the console and the line tools choose and open the
// line: --device, --demo, --demo=avr, --reconnect and --list-ports, which
// mean the same in every one of them.
#pragma once

#include <string>
#include <vector>

#include "command_line.h"

namespace telk::command_line {

inline constexpr int kDevice = -4;
inline constexpr int kDemo = -5;
inline constexpr int kReconnect = -6;
inline constexpr int kListPorts = -7;

// --device PATH alone, for programs that open a device without the rest.
inline constexpr Option kDeviceOption{
    .id = kDevice, .name = "--device", .takes = Takes::kValue, .what = "a device path"};

struct LineChoice {
    std::string device;  // empty: port 2's own device, /dev/ttyS1
    bool demo = false;
    bool demo_avr = false;   // the demo's node is the firmware under telk-avr
    bool reconnect = false;  // reopen a lost or unavailable line by itself
    bool list_ports = false;
};

// The options, storing into choice what needs no check.
std::vector<Option> LineChoiceOptions(LineChoice& choice);
// Takes the item into choice when it is one of those options; a refused
// value is reported to reader.
bool ApplyLineChoice(const Item& item, LineChoice& choice, Reader& reader);
// Empty when the choices go together, else why not.
std::string CheckLineChoice(const LineChoice& choice);

}  // namespace telk::command_line
