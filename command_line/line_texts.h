// The words every program says for a line that cannot be opened (the
// console in its message box and status line, the tools on standard
// error): what stood in the way and what the operator can do about it.
// Plain C++, no Qt.
#pragma once

#include <string>

#include "line_outcome.h"

namespace telk {

// "Cannot open /dev/ttyUSB0: permission denied. Add your user to …".
std::string LineRefusalText(const LineRefusal& refusal);

}  // namespace telk
