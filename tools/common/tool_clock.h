// The wall clock the tools stamp their lines with. For tests that compare
// output byte for byte, TELK_TEST_CLOCK_STEP_US=N makes it a counter that
// starts at 2001-09-09 01:46:40 UTC (1000000000 s) and moves N microseconds
// at every reading.
#pragma once

#include "time_stamp.h"

namespace telk::tools {

capture::WallMicros ToolClockNow();

}  // namespace telk::tools
