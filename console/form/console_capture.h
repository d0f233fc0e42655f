// The console's --capture: a pcapng file of every frame on the line. The tap
// that sorts received bytes goes in front of the packet library only when a
// capture is asked for, so that without one the window's calls reach the
// library directly.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "line_capture.h"
#include "packet_library.h"

namespace telk {

class TELK_Form1;

class ConsoleCapture {
public:
    // Creates (or empties) the file at path for the line on device; a file
    // that cannot be created is reported once the window watches it.
    ConsoleCapture(const std::string& path, const std::string& device, const std::string& application,
                   PacketLibrary& library);

    // What the window is to call: the tap, or the library itself when the
    // file could not be created.
    PacketLibrary& Library();
    // The window reports the capture's failures from now on.
    void Watch(TELK_Form1& form);
    // The bytes of a frame still arriving go into the file as such.
    void Finish();

private:
    std::string path_;
    PacketLibrary& library_;
    std::optional<capture::CaptureRecorder> recorder_;
    std::unique_ptr<capture::LibraryTap> tap_;
    std::string failure_;
};

}  // namespace telk
