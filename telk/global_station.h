// Access to the default Station behind the C entry points, for the entry points
// themselves and for tests. Not exported from libtelk.so.
#pragma once

#include "station.h"

namespace telk {

Station& GlobalStation();

// Replaces the entry points' station with a fresh one on clock, so that each
// test starts from empty queues and zero counters.
void ReplaceGlobalStation(Station::Clock clock);

}  // namespace telk
