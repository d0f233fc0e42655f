// Reads the tools' lists and filters; the start every tool shares.
#include "tool_options.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

#include "line_output.h"
#include "serial_devices.h"

namespace telk::tools {

bool PacketFilter::Matches(unsigned source, unsigned destination, unsigned cmd_value,
                           std::optional<unsigned> first_data) const
{
    return (!sad || sad->Contains(source)) && (!dad || dad->Contains(destination)) &&
           (!cmd || cmd->Contains(cmd_value)) && (!command || (first_data && command->Contains(*first_data)));
}

bool PacketFilter::Matches(const PacketRecord& packet) const
{
    // The library keeps addresses unsigned 16-bit; the record widens them.
    return Matches(static_cast<unsigned>(packet.SAD) & 0xFFFFU, static_cast<unsigned>(packet.DAD) & 0xFFFFU,
                   packet.CMD, packet.NDB > 0 ? std::optional<unsigned>(packet.DB[0]) : std::nullopt);
}

bool PacketFilter::Passes(const capture::LineEvent& event) const
{
    if (event.kind != capture::ChunkKind::kFrame || !event.packet) return rejected;
    return Matches(*event.packet);
}

namespace {

enum FilterId { kSad = 1000, kDad, kCmd, kCommand, kNoRejected };

}  // namespace

std::vector<command_line::Option> FilterOptions()
{
    using command_line::Takes;
    constexpr std::string_view kWhat = "a value, a list or a range";
    return {{.id = kSad, .name = "--sad", .takes = Takes::kValue, .what = kWhat},
            {.id = kDad, .name = "--dad", .takes = Takes::kValue, .what = kWhat},
            {.id = kCmd, .name = "--cmd", .takes = Takes::kValue, .what = kWhat},
            {.id = kCommand, .name = "--command", .takes = Takes::kValue, .what = kWhat},
            {.id = kNoRejected, .name = "--no-rejected"}};
}

bool ApplyFilterOption(const command_line::Item& item, PacketFilter& filter, command_line::Reader& reader)
{
    std::optional<ValueSet>* set = nullptr;
    long long high = 65535;
    switch (item.id) {
    case kNoRejected:
        filter.rejected = false;
        return true;
    case kCommand:
        set = &filter.command;
        high = 255;
        break;
    case kSad:
        set = &filter.sad;
        break;
    case kDad:
        set = &filter.dad;
        break;
    case kCmd:
        set = &filter.cmd;
        high = 255;
        break;
    default:
        return false;
    }
    std::string error;
    *set = ValueSet::Parse(item.name, *item.value, high, error);
    reader.Fail(error);
    return true;
}

void AddToolOptions(command_line::Reader& reader, ToolCommandLine& told, LineOptions& line, PacketFilter* filter)
{
    reader.Add(command_line::CommonOptions(told.common));
    reader.Add(command_line::LineChoiceOptions(line));
    if (filter) reader.Add(FilterOptions());
}

bool ApplyToolOption(const command_line::Item& item, LineOptions& line, PacketFilter* filter,
                     command_line::Reader& reader)
{
    return command_line::ApplyLineChoice(item, line, reader) || (filter && ApplyFilterOption(item, *filter, reader));
}

void EndToolOptions(command_line::Reader& reader, ToolCommandLine& told, const LineOptions& line)
{
    reader.Fail(command_line::CheckLineChoice(line));
    told.error = reader.Error();
    told.list_ports = line.list_ports;
}

std::string LineOptionsHelp()
{
    return "  --device PATH    the serial line (default /dev/ttyS1, port 2); prefer the stable\n"
           "                   names under /dev/serial/by-id/; or a line shared on the\n"
           "                   network, rfc2217://HOST:PORT or socket://HOST:PORT\n"
           "  --demo           start the simulated node telk-node on a pseudo-terminal and use it\n"
           "  --demo=avr       the same with the node firmware under telk-avr\n"
           "  --reconnect      when the line goes away or cannot be opened, try again every second\n"
           "  --list-ports     show the serial devices found and exit\n";
}

std::string FilterOptionsHelp()
{
    return "  --sad LIST       only frames from these source addresses\n"
           "  --dad LIST       only frames to these destination addresses\n"
           "  --cmd LIST       only frames with these CMD values (the header's)\n"
           "  --command LIST   only frames whose first data byte DB(1), the command, is in\n"
           "                   LIST (16-19: the row reads); a frame without data fails it\n"
           "                   (LIST: values and ranges, decimal or 0x hex: 4  1,4  16-19,255;\n"
           "                   a leading ^ takes every value but these: ^4  ^1,65535)\n"
           "  --no-rejected    hide rejected chunks (shown by default)\n";
}

std::vector<std::string> ToolArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

int RunTool(const char* program, int argc, char** argv, const ToolCommandLine& command_line, const std::string& usage,
            const std::function<int()>& run)
{
    if (const std::optional<int> status = command_line::EndedByCommandLine(
            program, command_line.error, command_line.common, usage, std::string(program) + " " + TELK_TOOLS_VERSION)) {
        return *status;
    }
    // Qt's own event loop instead of GLib's: a tenth to a fifth less CPU a
    // wake-up at full pace (bench-tools), the same events. Only for this
    // process: the demo's node and other children start as the user set
    // them up.
    const bool plain_loop = !qEnvironmentVariableIsSet("QT_NO_GLIB");
    if (plain_loop) qputenv("QT_NO_GLIB", "1");
    QCoreApplication application(argc, argv);
    if (plain_loop) qunsetenv("QT_NO_GLIB");
    if (command_line.list_ports) {
        std::fputs(SerialDeviceListText(FindSerialDevices()).c_str(), stdout);
        return kExitDone;
    }
    // As the node and the simulator do: a set-up the system refuses (the
    // signal pipe, say) is one line, not an abort.
    try {
        return ReportStandardOutput(program, run());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", program, error.what());
        return 1;
    }
}

}  // namespace telk::tools
