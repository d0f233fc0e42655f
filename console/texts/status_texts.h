// Every text the console itself puts in the status line, in one place. The
// label is narrow, so each has a short form that fits it and, where there is
// more to say (which button, the box's text, the device, the system's
// error), a full form for the label's tooltip and standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "conversions.h"

namespace telk {

struct StatusText {
    std::string shown;
    // Empty when the short form says everything.
    std::string detail;
    // Failures are also written to standard error; news is not.
    bool failure = true;
};

// The caption the operator reads next to a box ("Destination Address" for
// TxtDAD); the box's own name where it has none.
std::string BoxCaption(std::string_view box);

// A click abandoned because a box it reads holds no usable number.
StatusText NotSentUnreadable(std::string_view action, const ConversionError& error);
// A click abandoned before the library because the port is not open.
StatusText NotSentPortClosed(std::string_view action, std::string_view device);
// A request the library did not queue (SendData gave 0): its destination
// cannot travel, or the transmit queue is full.
StatusText NotSentRefused(std::string_view action, std::int32_t destination);
// An own-address edit whose number the library cannot take.
StatusText OwnAddressNotRegistered(const ConversionError& error);
// A --demo whose node could not be started, with the reason.
StatusText DemoNodeNotStarted(std::string_view reason);
// The monitor's log file could not be opened or written.
StatusText LogNotWritten(std::string_view path, std::string_view system_error);
// Written again after a failure, lines_lost lines later.
StatusText LogWrittenAgain(std::string_view path, std::uint64_t lines_lost);
// The --capture file could not be created or written.
StatusText CaptureNotWritten(std::string_view path, std::string_view system_error);
// Written again after a failure; packets_lost packets are not in it.
StatusText CaptureWrittenAgain(std::string_view path, std::uint64_t packets_lost);
// The whole log saved to a file chosen by the operator, or not.
StatusText LogSaved(std::string_view path);
StatusText LogNotSaved(std::string_view path, std::string_view system_error);

inline constexpr const char* kStatusPacketSent = "T.E.L.K packet sent";

// The frame writer's own failures; short enough as they are.
std::string FrameNotSentPortClosed();
std::string FrameNotSentPortRefused(int byte, int length);
std::string FrameNotSentPortLost(int written, int length);
std::string FrameRefusedTooLong(int length, int limit);

}  // namespace telk
