// What the window says about a frame the writer finished: the status line's
// text and, for a frame that did not go out whole, the reason for standard
// error.
#pragma once

#include <string>

#include "transmit_pump.h"

namespace telk {

std::string FrameStatusText(const FrameOutcome& outcome);
// Empty for a frame that went out whole.
std::string FrameFailureReason(const FrameOutcome& outcome);

}  // namespace telk
