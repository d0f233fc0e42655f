// The console's capture file behind its tap.
#include "console_capture.h"

#include <chrono>

#include "telk_form1.h"

namespace telk {
namespace {

capture::WallMicros SystemClockMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ConsoleCapture::ConsoleCapture(const std::string& path, const std::string& device, const std::string& application,
                               PacketLibrary& library)
    : path_(path), library_(library)
{
    std::error_code error;
    std::optional<capture::PcapngWriter> writer =
        capture::PcapngWriter::Create(path, capture::LineCaptureHeader(application, device), error);
    if (!writer) {
        failure_ = error.message();
        return;
    }
    recorder_.emplace(std::move(*writer), SystemClockMicros);
    tap_ = std::make_unique<capture::LibraryTap>(library, *recorder_);
}

PacketLibrary& ConsoleCapture::Library() { return tap_ ? static_cast<PacketLibrary&>(*tap_) : library_; }

void ConsoleCapture::Watch(TELK_Form1& form) { form.WatchCapture(path_, recorder_ ? &*recorder_ : nullptr, failure_); }

void ConsoleCapture::Finish()
{
    if (tap_) tap_->Flush();
}

}  // namespace telk
