// Parses telk-node's options; both "--name value" and "--name=value" work.
#include "command_line.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "line_url.h"

namespace telk::node {
namespace {

constexpr unsigned long kMaxScanPeriodMs = 3'600'000;
constexpr unsigned long kMaxNoiseBytes = 4096;

std::optional<unsigned long> ParseNumber(const std::string& text, unsigned long low, unsigned long high)
{
    unsigned long value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments)
{
    ParsedCommandLine parsed;
    const auto fail = [&](std::string message) {
        parsed.action = ParsedCommandLine::Action::kError;
        parsed.error = std::move(message);
        return parsed;
    };
    NodeSettings& settings = parsed.settings;

    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string name = arguments[index];
        std::optional<std::string> inline_value;
        if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            inline_value = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto value = [&]() -> std::optional<std::string> {
            if (inline_value) {
                return inline_value;
            }
            if (index + 1 < arguments.size()) {
                return arguments[++index];
            }
            return std::nullopt;
        };
        const auto number = [&](unsigned long low, unsigned long high) -> std::optional<unsigned long> {
            const auto text = value();
            return text ? ParseNumber(*text, low, high) : std::nullopt;
        };
        const auto bad_value = [&](const std::string& expected) {
            return fail("option " + name + " needs " + expected);
        };

        if (name == "--help" || name == "-h") {
            parsed.action = ParsedCommandLine::Action::kHelp;
            return parsed;
        }
        if (name == "--version") {
            parsed.action = ParsedCommandLine::Action::kVersion;
            return parsed;
        }
        if ((name == "--no-pacing" || name == "--verbose") && inline_value) {
            return fail("option " + name + " takes no value");
        }
        if (name == "--no-pacing") {
            settings.link.pacing = false;
        } else if (name == "--verbose") {
            settings.verbose = true;
        } else if (name == "--address") {
            // The broadcast address is not a node's own.
            const auto address = number(0, kBroadcastAddress - 1);
            if (!address) return bad_value("an address from 0 to 65534");
            settings.behaviour.address = static_cast<std::uint16_t>(*address);
        } else if (name == "--device" || name == "--link") {
            const auto path = value();
            if (!path || path->empty()) return bad_value("a path");
            if (name == "--device") {
                if (NamesNetworkLine(*path)) {
                    const LineUrlParse url = ParseLineUrl(*path);
                    if (!url.url) return fail("option --device: " + url.refusal);
                }
                settings.device = *path;
            } else {
                settings.link_path = *path;
            }
        } else if (name == "--scan-on-open") {
            const auto address = number(0, kBroadcastAddress);
            if (!address) return bad_value("an address from 0 to 65535");
            settings.scan_on_open = static_cast<std::uint16_t>(*address);
        } else if (name == "--scan-period") {
            const auto period = number(1, kMaxScanPeriodMs);
            if (!period) return bad_value("a period in milliseconds from 1 to 3600000");
            settings.behaviour.scan_period = Millis(static_cast<Millis::rep>(*period));
        } else if (name == "--corrupt-every" || name == "--drop-every") {
            const auto every = number(0, std::numeric_limits<unsigned>::max());
            if (!every) return bad_value("a frame count (0 for never)");
            auto& fault =
                name == "--corrupt-every" ? settings.link.faults.corrupt_every : settings.link.faults.drop_every;
            fault = static_cast<unsigned>(*every);
        } else if (name == "--noise") {
            const auto bytes = number(0, kMaxNoiseBytes);
            if (!bytes) return bad_value("a byte count from 0 to 4096");
            settings.link.faults.noise_bytes = *bytes;
        } else {
            return fail("unknown option " + name);
        }
    }
    if (settings.device && settings.link_path) {
        return fail("--link applies only to a created pseudo-terminal, not with --device");
    }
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
