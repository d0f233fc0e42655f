// The line tools' words, on standard error, for a line that cannot be
// opened: what stood in the way and what the operator can do about it.
#pragma once

#include <string>

#include "line_outcome.h"

namespace telk::tools {

// "Cannot open /dev/ttyUSB0: permission denied. Add your user to …".
std::string LineRefusalText(const LineRefusal& refusal);

// Added when no device was named: the tools' way out.
inline constexpr const char* kNoDeviceHint =
    "name the serial device with --device PATH, or use --demo for a simulated node";

}  // namespace telk::tools
