// The command line of telk-bus: the endpoints, nodes and firmware nodes it
// joins to the line, the line's own behaviour and faults, and the usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus_model.h"
#include "command_line.h"
#include "node_behaviour.h"
#include "node_link.h"

namespace telk::bus {

struct SimulatedNode {
    node::BehaviourOptions behaviour;
    node::FaultOptions faults;
    std::optional<std::uint16_t> scan_to;  // scanning towards this address from the start
};

struct BusSettings {
    std::vector<std::string> endpoints;  // link paths to pseudo-terminals
    std::vector<SimulatedNode> nodes;
    std::vector<std::uint16_t> firmware_nodes;
    BusOptions line;
    std::optional<std::string> capture_path;
    bool stats = false;
    bool verbose = false;
};

using ParsedBusLine = command_line::Parsed<BusSettings>;

ParsedBusLine ParseBusLine(const std::vector<std::string>& arguments);

// "4", "4,scan-period=50,corrupt-every=3": the value of one --node; nothing
// and error set when it cannot be used.
std::optional<SimulatedNode> ReadNodeValue(const std::string& text, std::string& error);

std::string BusUsage();

}  // namespace telk::bus
