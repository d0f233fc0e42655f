// Parses the console's command line.
#include "console_options.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace telk {
namespace {

// QApplication takes these itself, after the console has read its own
// options: they are left for it.
constexpr std::string_view kQtOptionsWithValue[] = {"-platform",        "-platformpluginpath",
                                                    "-platformtheme",   "-plugin",
                                                    "-qwindowgeometry", "-geometry",
                                                    "-qwindowtitle",    "-title",
                                                    "-qwindowicon",     "-icon",
                                                    "-display",         "-style",
                                                    "-stylesheet",      "-session"};
constexpr std::string_view kQtFlags[] = {"-reverse", "-nograb", "-dograb", "-widgetcount", "-sync"};

std::vector<std::string> WithoutQtOptions(const std::vector<std::string>& arguments)
{
    std::vector<std::string> left;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "--") {
            left.insert(left.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
            break;
        }
        if (std::find(std::begin(kQtFlags), std::end(kQtFlags), argument) != std::end(kQtFlags)) continue;
        if (std::find(std::begin(kQtOptionsWithValue), std::end(kQtOptionsWithValue), argument) !=
                std::end(kQtOptionsWithValue) &&
            i + 1 < arguments.size()) {
            ++i;
            continue;
        }
        left.push_back(arguments[i]);
    }
    return left;
}

}  // namespace

ConsoleOptions ParseConsoleOptions(const std::vector<std::string>& arguments)
{
    using namespace command_line;
    ConsoleOptions options;
    Reader reader(WithoutQtOptions(arguments),
                  {{.name = "--log", .takes = Takes::kValue, .what = "a file name", .text = &options.log},
                   {.name = "--capture", .takes = Takes::kValue, .what = "a file name", .text = &options.capture}});
    reader.Add(CommonOptions(options));
    reader.Add(LineChoiceOptions(options));
    while (const auto item = reader.Next()) {
        if (!ApplyLineChoice(*item, options, reader)) reader.Fail(UnexpectedArgument(*item->value));
    }
    reader.Fail(CheckLineChoice(options));
    options.error = reader.Error();
    return options;
}

std::string ConsoleUsage(const std::string& program)
{
    return "Usage: " + program +
           " [--device PATH | --demo | --demo=avr] [--log FILE]\n"
           "       " +
           std::string(program.size(), ' ') +
           "  [--capture FILE] [--reconnect]\n"
           "       " +
           program +
           " --list-ports\n"
           "\n"
           "The T.E.L.K operator console. Port 2 is /dev/ttyS1 unless --device names another\n"
           "device. The port is opened once, at start-up, unless --reconnect is given.\n"
           "\n"
           "  --device PATH  use PATH as port 2 (for example /dev/serial/by-id/usb-...,\n"
           "                 which stays the same when the adapter is plugged in again),\n"
           "                 or a line shared on the network: rfc2217://HOST:PORT (the line\n"
           "                 settings travel too) or socket://HOST:PORT (raw TCP)\n"
           "  --demo         start the simulated node telk-node on a pseudo-terminal and use it\n"
           "                 as port 2\n"
           "  --demo=avr     the same with the node firmware on the simulated microcontroller\n"
           "                 telk-avr\n"
           "  --log FILE     also append every line of the bus monitor to FILE\n"
           "  --capture FILE write every frame on the line, received and sent, and the rejected\n"
           "                 bytes to FILE as a pcapng capture for Wireshark\n"
           "  --reconnect    when the port is lost or cannot be opened at start-up, try to\n"
           "                 open it again every second\n"
           "  --list-ports   show the serial devices found and exit\n"
           "  --help         show this text and exit\n"
           "  --version      show the console's version and exit\n";
}

}  // namespace telk
