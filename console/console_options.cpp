// Parses the console's command line.
#include "console_options.h"

namespace telk {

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
        } else if (argument == "--device") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                options.error = "--device needs a device path";
                return options;
            }
            options.device = arguments[++i];
        } else if (argument.rfind("--device=", 0) == 0 && argument.size() > 9) {
            options.device = argument.substr(9);
        } else if (argument == "--log") {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                options.error = "--log needs a file name";
                return options;
            }
            options.log = arguments[++i];
        } else if (argument.rfind("--log=", 0) == 0 && argument.size() > 6) {
            options.log = argument.substr(6);
        } else {
            options.error = "unknown option: " + argument;
            return options;
        }
    }
    if (options.demo && !options.device.empty()) {
        options.error = "--demo and --device cannot be used together";
    }
    return options;
}

std::string ConsoleUsage(const std::string& program)
{
    return "Usage: " + program + " [--device PATH | --demo | --demo=avr] [--log FILE]\n"
           "\n"
           "The T.E.L.K operator console. Port 2 is /dev/ttyS1 unless --device names another\n"
           "device.\n"
           "\n"
           "  --device PATH  use PATH as port 2 (for example /dev/ttyUSB0 or a pseudo-terminal)\n"
           "  --demo         start the simulated node telk-node on a pseudo-terminal and use it\n"
           "                 as port 2\n"
           "  --demo=avr     the same with the node firmware on the simulated microcontroller\n"
           "                 telk-avr\n"
           "  --log FILE     also append every line of the bus monitor to FILE\n"
           "  --help         show this text and exit\n"
           "  --version      show the console's version and exit\n";
}

}  // namespace telk
