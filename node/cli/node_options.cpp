// Reads telk-node's options with the shared reader.
#include "node_options.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "command_line.h"
#include "line_choice.h"
#include "line_url.h"

namespace telk::node {
namespace {

constexpr long long kMaxScanPeriodMs = 3'600'000;
constexpr long long kMaxNoiseBytes = 4096;

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    using namespace command_line;
    enum Id { kNoPacing, kVerbose, kAddress, kLink, kScanOnOpen, kScanPeriod, kCorruptEvery, kDropEvery, kNoise };
    ParsedCommandLine parsed;
    NodeSettings& settings = parsed.settings;
    Reader reader(arguments, {kHelpOption, kVersionOption, kDeviceOption, {kNoPacing, "--no-pacing"},
                              {kVerbose, "--verbose"}, {kAddress, "--address", 0, Takes::kValue, "an address"},
                              {kLink, "--link", 0, Takes::kValue, "a path"},
                              {kScanOnOpen, "--scan-on-open", 0, Takes::kValue, "an address"},
                              {kScanPeriod, "--scan-period", 0, Takes::kValue, "a period in milliseconds"},
                              {kCorruptEvery, "--corrupt-every", 0, Takes::kValue, "a frame count"},
                              {kDropEvery, "--drop-every", 0, Takes::kValue, "a frame count"},
                              {kNoise, "--noise", 0, Takes::kValue, "a byte count"}});
    while (const auto item = reader.Next()) {
        if (reader.ApplyCommon(*item, parsed.common)) continue;
        const std::string& value = *item->value;
        std::string failure;
        const auto number = [&](long long low, long long high) {
            return ReadNumber(item->name, value, low, high, failure);
        };
        switch (item->id) {
        case kNoPacing:
            settings.link.pacing = false;
            break;
        case kVerbose:
            settings.verbose = true;
            break;
        case kAddress:
            // The broadcast address is not a node's own.
            if (const auto address = number(0, kBroadcastAddress - 1)) {
                settings.behaviour.address = static_cast<std::uint16_t>(*address);
            }
            break;
        case kDevice:
            if (NamesNetworkLine(value)) {
                const LineUrlParse url = ParseLineUrl(value);
                if (!url.url) failure = RefusedValue("--device", url.refusal);
            }
            settings.device = value;
            break;
        case kLink:
            settings.link_path = value;
            break;
        case kScanOnOpen:
            if (const auto address = number(0, kBroadcastAddress)) {
                settings.scan_on_open = static_cast<std::uint16_t>(*address);
            }
            break;
        case kScanPeriod:
            if (const auto period = number(1, kMaxScanPeriodMs)) {
                settings.behaviour.scan_period = Millis(static_cast<Millis::rep>(*period));
            }
            break;
        case kCorruptEvery:
        case kDropEvery:
            if (const auto every = number(0, std::numeric_limits<unsigned>::max())) {
                auto& fault =
                    item->id == kCorruptEvery ? settings.link.faults.corrupt_every : settings.link.faults.drop_every;
                fault = static_cast<unsigned>(*every);
            }
            break;
        case kNoise:
            if (const auto bytes = number(0, kMaxNoiseBytes)) {
                settings.link.faults.noise_bytes = static_cast<std::size_t>(*bytes);
            }
            break;
        default:
            failure = UnexpectedArgument(value);
        }
        reader.Fail(failure);
    }
    if (settings.device && settings.link_path) reader.Fail(NotTogether("--link", "--device"));
    parsed.error = reader.Error();
    return parsed;
}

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
