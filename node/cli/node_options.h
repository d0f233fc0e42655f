// The command line of telk-node: its options, their defaults and the usage
// text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"

#include "node_behaviour.h"
#include "node_link.h"

namespace telk::node {

struct NodeSettings {
    BehaviourOptions behaviour;
    LinkOptions link;
    std::optional<std::string> device;     // open this instead of creating a pseudo-terminal
    std::optional<std::string> link_path;  // symbolic link to the created pseudo-terminal
    bool verbose = false;
    // Scan towards this address whenever a far end opens the line, as if it
    // had sent command 255: traffic for programs that only listen.
    std::optional<std::uint16_t> scan_on_open;
};

using ParsedCommandLine = command_line::Parsed<NodeSettings>;

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

std::string UsageText();

}  // namespace telk::node
