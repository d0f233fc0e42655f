// The line options the console and the tools share.
#include "line_choice.h"

namespace telk::command_line {

std::vector<Option> LineChoiceOptions()
{
    return {kDeviceOption,
            {kDemo, "--demo", 0, Takes::kOptionalValue},
            {kReconnect, "--reconnect"},
            {kListPorts, "--list-ports"}};
}

bool ApplyLineChoice(const Item& item, LineChoice& choice, Reader& reader)
{
    switch (item.id) {
    case kDevice:
        choice.device = *item.value;
        return true;
    case kDemo:
        choice.demo = true;
        if (item.value && *item.value != "avr") reader.Fail(NotAllowed("--demo", *item.value, "--demo or --demo=avr"));
        choice.demo_avr = item.value.has_value();
        return true;
    case kReconnect:
        choice.reconnect = true;
        return true;
    case kListPorts:
        choice.list_ports = true;
        return true;
    default:
        return false;
    }
}

std::string CheckLineChoice(const LineChoice& choice)
{
    if (choice.demo && !choice.device.empty()) return NotTogether("--demo", "--device");
    return {};
}

}  // namespace telk::command_line
