// The console's words for a line that cannot be opened: what stood in the
// way and what the operator can do about it. Plain C++, no Qt.
#pragma once

#include <string>

#include "line_outcome.h"

namespace telk {

// "Cannot open /dev/ttyUSB0: permission denied. Add your user to …".
std::string LineRefusalText(const LineRefusal& refusal);

}  // namespace telk
