// Reads telk-avr's command line with the shared reader.

#include "harness_options.h"

#include <limits>

#include "command_line.h"

namespace telk::avr {
namespace {

constexpr long long kMaxCorruptEvery = std::numeric_limits<long long>::max();

}  // namespace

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

ParsedHarnessLine ParseHarnessLine(const std::vector<std::string>& arguments)
{
    using namespace command_line;
    ParsedHarnessLine parsed;
    HarnessOptions& options = parsed.settings;
    constexpr int kCorruptEvery = 0;
    Reader reader(arguments,
                  {{.name = "--fast", .flag = &options.fast},
                   {.name = "--report", .flag = &options.report},
                   {.name = "--verbose", .flag = &options.verbose},
                   {.name = "--link", .takes = Takes::kValue, .what = "a path", .maybe_text = &options.link_path},
                   {.name = "--eeprom", .takes = Takes::kValue, .what = "a file", .maybe_text = &options.eeprom},
                   {.id = kCorruptEvery, .name = "--corrupt-every", .takes = Takes::kValue, .what = "a count"}});
    reader.Add(CommonOptions(parsed.common));
    while (const auto item = reader.Next()) {
        const std::string& value = *item->value;
        std::string failure;
        if (item->id == kCorruptEvery) {
            const auto every = ReadNumber("--corrupt-every", value, 1, kMaxCorruptEvery, failure);
            options.corrupt_every = static_cast<std::uint64_t>(every.value_or(0));
        } else if (options.firmware.empty()) {
            // One firmware file.
            options.firmware = value;
        } else {
            failure = UnexpectedArgument(value);
        }
        reader.Fail(failure);
    }
    parsed.error = reader.Error();
    return parsed;
}

}  // namespace telk::avr
