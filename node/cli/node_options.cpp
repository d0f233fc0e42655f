// Reads telk-node's options with the shared reader.
#include "node_options.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include "command_line.h"
#include "line_choice.h"
#include "line_url.h"

namespace telk::node {
// Turns telk-node's arguments into NodeSettings and holds the help text. Flags and --link are
// stored through pointers in the option table, while --device and the numbers come back one by one
// from the reader, to be checked here before they are stored. A refusal goes to the reader's Fail
// and the loop carries on; the outcome is read once at the end into parsed.error. Settings are
// filled in even for refused input, so a caller has to look at the error first.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    using namespace command_line;
    // These ids tie three places together: the option table, ranges and the switch. A new numeric
    // option needs an entry in each.
    enum Id { kAddress, kScanOnOpen, kScanPeriod, kCorruptEvery, kDropEvery, kNoise };
    ParsedCommandLine parsed;
    NodeSettings& settings = parsed.settings;
    bool no_pacing = false;
    const auto number = [](int id, std::string_view name, std::string_view what) {
        return Option{.id = id, .name = name, .takes = Takes::kValue, .what = what};
    };
    Reader reader(arguments,
                  {kDeviceOption,
                   {.name = "--no-pacing", .flag = &no_pacing},
                   {.name = "--verbose", .flag = &settings.verbose},
                   {.name = "--link", .takes = Takes::kValue, .what = "a path", .maybe_text = &settings.link_path},
                   number(kAddress, "--address", "an address"),
                   number(kScanOnOpen, "--scan-on-open", "an address"),
                   number(kScanPeriod, "--scan-period", "a period in milliseconds"),
                   number(kCorruptEvery, "--corrupt-every", "a frame count"),
                   number(kDropEvery, "--drop-every", "a frame count"),
                   number(kNoise, "--noise", "a byte count")});
    reader.Add(CommonOptions(parsed.common));
    // Each number's range; the broadcast address is not a node's own.
    const std::map<int, std::pair<long long, long long>> ranges = {
        {kAddress, {0, kBroadcastAddress - 1}},
        {kScanOnOpen, {0, kBroadcastAddress}},
        {kScanPeriod, {1, kMaxScanPeriod.count()}},
        {kCorruptEvery, {0, std::numeric_limits<unsigned>::max()}},
        {kDropEvery, {0, std::numeric_limits<unsigned>::max()}},
        {kNoise, {0, static_cast<long long>(kMaxNoiseBytes)}}};
    while (const auto item = reader.Next()) {
        const std::string& value = *item->value;
        // Left empty when the item is accepted. Fail gets it at the end of the loop body either
        // way, so an empty text has to count as no failure.
        std::string failure;
        if (item->id == kDevice) {
            const bool refused = NamesNetworkLine(value) && !ParseLineUrl(value).url;
            if (refused) failure = RefusedValue("--device", ParseLineUrl(value).refusal);
            settings.device = value;
        } else if (const auto range = ranges.find(item->id); range != ranges.end()) {
            const auto read = ReadNumber(item->name, value, range->second.first, range->second.second, failure);
            // A refused number becomes 0 here and is still stored, even as the scan period, whose
            // range starts at 1. Such settings are not for use; the error tells.
            const auto number_read = read.value_or(0);
            switch (item->id) {
            case kAddress:
                settings.behaviour.address = static_cast<std::uint16_t>(number_read);
                break;
            case kScanOnOpen:
                // Set only from a number that was read: 0 is a valid target, so a stored 0 would
                // ask for a scan.
                if (read) settings.scan_on_open = static_cast<std::uint16_t>(number_read);
                break;
            case kScanPeriod:
                settings.behaviour.scan_period = Millis(static_cast<Millis::rep>(number_read));
                break;
            case kCorruptEvery:
                settings.link.faults.corrupt_every = static_cast<unsigned>(number_read);
                break;
            case kDropEvery:
                settings.link.faults.drop_every = static_cast<unsigned>(number_read);
                break;
            // Only kNoise gets here. An id added to ranges without a case of its own would be
            // stored as the noise size too.
            default:
                settings.link.faults.noise_bytes = static_cast<std::size_t>(number_read);
            }
        } else {
            failure = UnexpectedArgument(value);
        }
        reader.Fail(failure);
    }
    settings.link.pacing = !no_pacing;
    // Checked once everything is read, so the order of the two options does not matter. --link
    // names the pseudo-terminal that --device keeps from being created.
    if (settings.device && settings.link_path) reader.Fail(NotTogether("--link", "--device"));
    parsed.error = reader.Error();
    return parsed;
}

// The numbers in this text are typed in, not taken from the constants: 4, 100 and 9600 repeat
// kDefaultAddress, kDefaultScanPeriod and kDefaultBitsPerSecond, and 65534 the upper end of the
// --address range. A change to one of those has to be made here as well.
std::string UsageText()
{
    return "Usage: telk-node [options]\n"
           "A simulated T.E.L.K node. Without --device it creates a pseudo-terminal and\n"
           "prints the path of its slave side as the first line on standard output;\n"
           "open that path as the console's serial port.\n"
           "\n"
           "Options:\n"
           "  --address N        the node's own address, 0..65534 (default 4)\n"
           "  --device PATH      use this serial device or pseudo-terminal slave instead,\n"
           "                     or connect to a line a server shares on the network:\n"
           "                     rfc2217://HOST:PORT (sets it to 9600 8N1) or\n"
           "                     socket://HOST:PORT (raw TCP)\n"
           "  --link PATH        make PATH a symbolic link to the created pseudo-terminal\n"
           "                     (removed at exit)\n"
           "  --no-pacing        write answers at once instead of at 9600 bit/s\n"
           "  --scan-period MS   milliseconds between scan packets (default 100)\n"
           "  --scan-on-open ADDRESS\n"
           "                     start a scan towards ADDRESS whenever the line is opened,\n"
           "                     as command 255 from ADDRESS would\n"
           "  --corrupt-every N  make every Nth frame sent fail its check (default 0: never)\n"
           "  --drop-every N     do not send every Nth frame (default 0: never)\n"
           "  --noise BYTES      put BYTES random bytes before each frame (default 0)\n"
           "  --verbose          log every packet received and sent on standard error\n"
           "  --help             show this text and exit\n"
           "  --version          show the version and exit\n"
           "\n"
           "Example:\n"
           "  telk-node --link /tmp/telk-port --scan-period 250 --corrupt-every 5\n";
}

}  // namespace telk::node
