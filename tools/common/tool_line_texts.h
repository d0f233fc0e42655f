// The line tools' own words beside the shared wording of a refused line
// (line_texts.h): the way out when no device was named.
#pragma once

namespace telk::tools {

// Added when no device was named: the tools' way out.
inline constexpr const char* kNoDeviceHint =
    "name the serial device with --device PATH, or use --demo for a simulated node";

}  // namespace telk::tools
