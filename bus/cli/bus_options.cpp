// Reads telk-bus's options with the shared reader.
#include "bus_options.h"

#include <limits>
#include <map>
#include <sstream>

#include "codec.h"

namespace telk::bus {
namespace {

// Turns the argument list into a BusSettings, with a message in place of exceptions when something
// cannot be used. ParseBusLine declares the options, walks the items in the order given and
// applies the checks that need the whole line; ReadNodeValue takes apart the compound value of one
// --node and reports back through an error string. Numbers go through ReadNumber with explicit
// bounds before being narrowed to the field's type. BusUsage holds the help text, which repeats
// the option names, keys and defaults by hand and so has to change together with the parser.
constexpr long long kMaxCount = std::numeric_limits<unsigned>::max();

}  // namespace

// Splits at commas: the first part must be the address, the others are settings in any order.
// "4,scan-period=50,corrupt-every=3" gives address 4, a 50 ms scan period and a fault on every
// third frame. A key given twice keeps its last value, and the first bad part ends the reading.
std::optional<SimulatedNode> ReadNodeValue(const std::string& text, std::string& error)
{
    using command_line::ReadNumber;
    std::istringstream parts(text);
    std::string part;
    std::getline(parts, part, ',');
    // The bound stops one short of the broadcast address, which no single node may own.
    const auto address = ReadNumber("--node", part, 0, kBroadcastAddress - 1, error);
    if (!address) {
        return std::nullopt;
    }
    SimulatedNode node;
    node.behaviour.address = static_cast<std::uint16_t>(*address);
    while (std::getline(parts, part, ',')) {
        const std::size_t equals = part.find('=');
        const std::string key = part.substr(0, equals);
        // Without '=', substr(0, npos) has already made the whole part the key. The value needs
        // its own case, because npos + 1 wraps to 0 and would copy the key into it: "noise" would
        // give the value "noise" instead of an empty one.
        const std::string value = equals == std::string::npos ? "" : part.substr(equals + 1);
        const std::string what = "--node " + key;
        // Shared by all branches so that one check after the chain covers them. The value_or
        // fallbacks below only fill the node until that check discards it.
        std::optional<long long> number;
        if (key == "scan-period") {
            number = ReadNumber(what, value, 1, node::kMaxScanPeriod.count(), error);
            node.behaviour.scan_period = node::Millis(number.value_or(1));
        } else if (key == "corrupt-every") {
            number = ReadNumber(what, value, 0, kMaxCount, error);
            node.faults.corrupt_every = static_cast<unsigned>(number.value_or(0));
        } else if (key == "drop-every") {
            number = ReadNumber(what, value, 0, kMaxCount, error);
            node.faults.drop_every = static_cast<unsigned>(number.value_or(0));
        } else if (key == "noise") {
            number = ReadNumber(what, value, 0, node::kMaxNoiseBytes, error);
            node.faults.noise_bytes = static_cast<std::size_t>(number.value_or(0));
        } else if (key == "scan") {
            // Unlike the node's own address, the broadcast address is accepted here. Since 0 is a
            // valid target too, scan_to stays empty when no scan was asked for.
            number = ReadNumber(what, value, 0, kBroadcastAddress, error);
            node.scan_to = static_cast<std::uint16_t>(number.value_or(0));
        } else {
            // The list is written out by hand; a new branch above needs its key added here.
            error = command_line::NotAllowed("--node", key, "scan-period, corrupt-every, drop-every, noise, scan");
            return std::nullopt;
        }
        if (!number) {
            return std::nullopt;
        }
    }
    return node;
}

// Options with an id are handled in the switch, while those bound to a pointer have no case there
// and deliver straight into parsed or fast. Both must therefore outlive the reader's loop.
ParsedBusLine ParseBusLine(const std::vector<std::string>& arguments)
{
    using namespace command_line;
    enum Id { kEndpoint, kNode, kAvr, kCorruptEvery, kDropEvery, kNoise };
    ParsedBusLine parsed;
    BusSettings& settings = parsed.settings;
    bool fast = false;
    const auto valued = [](int id, std::string_view name, std::string_view what, char short_name = 0) {
        return Option{.id = id, .name = name, .short_name = short_name, .takes = Takes::kValue, .what = what};
    };
    Reader reader(arguments, {valued(kEndpoint, "--endpoint", "a path"),
                              valued(kNode, "--node", "an address"),
                              valued(kAvr, "--avr", "an address"),
                              valued(kCorruptEvery, "--corrupt-every", "a frame count"),
                              valued(kDropEvery, "--drop-every", "a frame count"),
                              valued(kNoise, "--noise", "a byte count"),
                              {.name = "--write", .short_name = 'w', .takes = Takes::kValue, .what = "a file",
                               .maybe_text = &settings.capture_path},
                              {.name = "--fast", .flag = &fast},
                              {.name = "--echo", .flag = &settings.line.echo},
                              {.name = "--stats", .flag = &settings.stats},
                              {.name = "--verbose", .flag = &settings.verbose}});
    // Added before the first Next(), so that the common options are known when reading starts.
    reader.Add(CommonOptions(parsed.common));
    while (const auto item = reader.Next()) {
        const std::string& value = *item->value;
        // Fresh for each item, so one item's message cannot be charged to the next.
        std::string failure;
        switch (item->id) {
        case kEndpoint:
            settings.endpoints.push_back(value);
            break;
        case kNode:
            // A node that cannot be read is not added; its message goes to Fail below and the loop
            // carries on.
            if (const auto node = ReadNodeValue(value, failure)) settings.nodes.push_back(*node);
            break;
        case kAvr:
            if (const auto address = ReadNumber("--avr", value, 0, kBroadcastAddress - 1, failure))
                settings.firmware_nodes.push_back(static_cast<std::uint16_t>(*address));
            break;
        case kCorruptEvery:
            // A rejected number leaves 0 here, the same as not giving the option, but failure is
            // then set and reported.
            settings.line.faults.corrupt_every =
                static_cast<unsigned>(ReadNumber(item->name, value, 0, kMaxCount, failure).value_or(0));
            break;
        case kDropEvery:
            settings.line.faults.drop_every =
                static_cast<unsigned>(ReadNumber(item->name, value, 0, kMaxCount, failure).value_or(0));
            break;
        case kNoise:
            settings.line.faults.noise_bytes =
                static_cast<std::size_t>(ReadNumber(item->name, value, 0, node::kMaxNoiseBytes, failure).value_or(0));
            break;
        default:
            failure = UnexpectedArgument(value);
        }
        // Reached by every case, with an empty text when the item was fine.
        reader.Fail(failure);
    }
    // Set after the loop, so --fast counts wherever it stands on the line.
    settings.line.pacing = !fast;
    // A request for help or the version needs nothing on the line; otherwise one endpoint, node or
    // firmware node of any kind is enough.
    const bool asked_only = parsed.common.help || parsed.common.version;
    if (!asked_only && settings.endpoints.empty() && settings.nodes.empty() && settings.firmware_nodes.empty())
        reader.Fail(Missing("an --endpoint, --node or --avr"));
    // Taken last, so that it includes the check above. The settings are returned even when there
    // is an error, and may then be incomplete.
    parsed.error = reader.Error();
    return parsed;
}

std::string BusUsage()
{
    return "Usage: telk-bus [options]\n"
           "One simulated multi-drop T.E.L.K line: every byte an endpoint sends reaches every\n"
           "other endpoint after its time on the wire; bytes that overlap collide. For each\n"
           "--endpoint it prints the path of the pseudo-terminal it made, one per line, in order.\n"
           "\n"
           "Options:\n"
           "  --endpoint PATH    make a pseudo-terminal and PATH a symbolic link to it\n"
           "                     (removed at exit); repeat for more\n"
           "  --node ADDRESS[,KEY=VALUE...]\n"
           "                     attach a simulated node with that address, as telk-node;\n"
           "                     KEY: scan-period (ms), corrupt-every, drop-every, noise\n"
           "                     (its own frames), scan (an address to scan towards from the start)\n"
           "  --avr ADDRESS      attach the firmware under simulation (telk-avr) with that address\n"
           "  --fast             no pacing: bytes take no time on the wire and never collide\n"
           "  --echo             senders hear their own bytes\n"
           "  --corrupt-every N  make every Nth frame on the line fail its check (default 0: never)\n"
           "  --drop-every N     lose every Nth frame on the line (default 0: never)\n"
           "  --noise BYTES      put BYTES random bytes before each frame on the line (default 0)\n"
           "  --write=FILE, -w FILE\n"
           "                     write the whole line to FILE as pcapng, each frame marked with\n"
           "                     its sender and whether it collided\n"
           "  --stats            print each endpoint's figures on standard error at the end\n"
           "                     (and on SIGUSR1 in any case)\n"
           "  --verbose          log endpoints opened and closed on standard error\n"
           "  --help             show this text and exit\n"
           "  --version          show the version and exit\n"
           "\n"
           "Exit status: 0 when ended by SIGINT, SIGTERM or SIGHUP; 1 when the line cannot\n"
           "be made; 2 for a mistake on the command line.\n"
           "\n"
           "Example:\n"
           "  telk-bus --endpoint desk --endpoint watch --node 4 --node 5 --node 6\n";
}

}  // namespace telk::bus
