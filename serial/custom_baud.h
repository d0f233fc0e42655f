// Speeds outside the system's list of named ones (Bnnn), set as a number
// through the kernel's second terminal interface. Apart from local_line.cpp
// since that interface's header cannot live beside <termios.h>.
#pragma once

namespace telk {

// Sets the device's input and output speed to baud; false with errno set
// when the device refuses.
bool SetCustomBaud(int descriptor, int baud);

}  // namespace telk
