// Parses telk-avr's command line.
#include "harness_options.h"

#include <charconv>

namespace telk::avr {

ParsedHarnessLine ParseHarnessLine(const std::vector<std::string>& arguments)
{
    ParsedHarnessLine parsed;
    auto fail = [&](std::string error) {
        parsed.action = ParsedHarnessLine::Action::kError;
        parsed.error = std::move(error);
        return parsed;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool has_value = i + 1 < arguments.size();
        if (argument == "--help" || argument == "-h") {
            parsed.action = ParsedHarnessLine::Action::kHelp;
            return parsed;
        }
        if (argument == "--version") {
            parsed.action = ParsedHarnessLine::Action::kVersion;
            return parsed;
        }
        if (argument == "--fast") {
            parsed.options.fast = true;
        } else if (argument == "--report") {
            parsed.options.report = true;
        } else if (argument == "--verbose") {
            parsed.options.verbose = true;
        } else if (argument == "--link") {
            if (!has_value || arguments[i + 1].empty()) return fail("--link needs a path");
            parsed.options.link_path = arguments[++i];
        } else if (argument == "--eeprom") {
            if (!has_value || arguments[i + 1].empty()) return fail("--eeprom needs a file");
            parsed.options.eeprom = arguments[++i];
        } else if (argument == "--corrupt-every") {
            if (!has_value) return fail("--corrupt-every needs a count");
            const std::string& text = arguments[++i];
            std::uint64_t value = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (error != std::errc{} || end != text.data() + text.size() || value == 0) {
                return fail("--corrupt-every needs a count of 1 or more, not '" + text + "'");
            }
            parsed.options.corrupt_every = value;
        } else if (!argument.empty() && argument[0] == '-') {
            return fail("unknown option: " + argument);
        } else if (parsed.options.firmware.empty()) {
            parsed.options.firmware = argument;
        } else {
            return fail("only one firmware file, not also '" + argument + "'");
        }
    }
    return parsed;
}

std::string HarnessUsage()
{
    return "Usage: telk-avr [FIRMWARE.elf] [--link PATH] [--eeprom FILE] [--fast] [--corrupt-every N]\n"
           "                [--report] [--verbose]\n"
           "       telk-avr --help | --version\n"
           "\n"
           "Runs the node firmware on a simulated ATmega328P at 16 MHz with its UART on a new\n"
           "pseudo-terminal, whose path is the first line on standard output. Without FIRMWARE,\n"
           "telk-firmware.elf beside this program or in the installed firmware folder.\n"
           "\n"
           "  --link PATH        also make PATH a symbolic link to the pseudo-terminal\n"
           "  --eeprom FILE      load the EEPROM from FILE, if it exists, and save it there at the end,\n"
           "                     as a board keeps it across power cycles\n"
           "  --fast             run as fast as the host allows instead of at the board's speed\n"
           "  --corrupt-every N  change byte N, 2N, 3N, ... that the firmware sends (delimiters\n"
           "                     are not counted, so frames keep their shape and fail their check)\n"
           "  --report           print the deepest stack, the answer latency and the pacing at the end\n"
           "  --verbose          log attaching, leaving and crashes\n"
           "\n"
           "Ends with status 0 on SIGINT, SIGTERM or SIGHUP, 1 when the firmware or the line cannot\n"
           "be opened, 2 on a bad option, and 3 when the firmware crashes.\n";
}

}  // namespace telk::avr
