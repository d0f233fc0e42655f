// The line options the console and the tools share.
#include "line_choice.h"

namespace telk::command_line {

std::vector<Option> LineChoiceOptions(LineChoice& choice)
{
    Option device = kDeviceOption;
    device.text = &choice.device;
    return {device,
            {.id = kDemo, .name = "--demo", .takes = Takes::kOptionalValue},
            {.id = kReconnect, .name = "--reconnect", .flag = &choice.reconnect},
            {.id = kListPorts, .name = "--list-ports", .flag = &choice.list_ports}};
}

bool ApplyLineChoice(const Item& item, LineChoice& choice, Reader& reader)
{
    if (item.id != kDemo) return false;
    choice.demo = true;
    if (item.value && *item.value != "avr") reader.Fail(NotAllowed("--demo", *item.value, "--demo or --demo=avr"));
    choice.demo_avr = item.value.has_value();
    return true;
}

std::string CheckLineChoice(const LineChoice& choice)
{
    if (choice.demo && !choice.device.empty()) return NotTogether("--demo", "--device");
    return {};
}

}  // namespace telk::command_line
