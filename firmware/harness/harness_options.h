// The command line of telk-avr.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"

namespace telk::avr {

struct HarnessOptions {
    std::string firmware;                  // empty: telk-firmware.elf beside the program
    std::optional<std::string> link_path;  // symbolic link to the pseudo-terminal
    std::optional<std::string> eeprom;     // EEPROM image loaded at start, saved at the end
    bool fast = false;                     // run unpaced
    std::uint64_t corrupt_every = 0;       // 0: off
    bool report = false;                   // figures on standard error at the end
    bool verbose = false;
};

using ParsedHarnessLine = command_line::Parsed<HarnessOptions>;

ParsedHarnessLine ParseHarnessLine(const std::vector<std::string>& arguments);
std::string HarnessUsage();

}  // namespace telk::avr
