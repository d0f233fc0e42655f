// Parses the console's command line.
#include "console_options.h"

#include <string_view>

namespace telk {
namespace {

// An option with a value, as "--name VALUE" or "--name=VALUE": false when
// arguments[i] is not that option; else the value is in value (i moved past
// it), or error says that it is missing.
bool TakeValue(const std::vector<std::string>& arguments, std::size_t& i, std::string_view name, std::string_view what,
               std::string& value, std::string& error)
{
    const std::string& argument = arguments[i];
    if (argument == name) {
        if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
            error = std::string(name) + " needs " + std::string(what);
        } else {
            value = arguments[++i];
        }
        return true;
    }
    if (argument.size() > name.size() + 1 && argument.starts_with(name) && argument[name.size()] == '=') {
        value = argument.substr(name.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

ConsoleOptions ParseConsoleOptions(const std::vector<std::string>& arguments)
{
    ConsoleOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--demo") {
            options.demo = true;
        } else if (argument == "--demo=avr") {
            options.demo = true;
            options.demo_avr = true;
        } else if (argument == "--reconnect") {
            options.reconnect = true;
        } else if (argument == "--list-ports") {
            options.list_ports = true;
        } else if (!TakeValue(arguments, i, "--device", "a device path", options.device, options.error) &&
                   !TakeValue(arguments, i, "--log", "a file name", options.log, options.error) &&
                   !TakeValue(arguments, i, "--capture", "a file name", options.capture, options.error)) {
            options.error = "unknown option: " + argument;
        }
        if (!options.error.empty()) return options;
    }
    if (options.demo && !options.device.empty()) {
        options.error = "--demo and --device cannot be used together";
    }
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
