// A file that keeps the bus monitor's log beside the box: every tick's
// lines appended as shown, through the programs' one writer, so it never
// makes the window wait: a FIFO that no program reads yet, a reader that is
// slow or gone and a full disk are failures, reported once; the lines
// meanwhile are counted, and when writing works again the file first gets a
// line that says how many it missed. Only whole lines reach the file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "output_stream.h"

namespace telk {

class MonitorLog {
public:
    enum class Outcome {
        kWritten,
        kFailed,        // the first failure since the last success: report it
        kStillFailing,  // already reported
        kResumed,       // written again after a failure, ResumedAfter() lines later
    };
    // The write system call, replaceable by a test to plant faults.
    using WriteCall = std::function<ssize_t(int descriptor, const void* bytes, std::size_t count)>;

    // Creates the file when it is missing. False, with the reason in
    // Failure(), when it cannot be opened; a FIFO that nothing reads yet is
    // tried again at each append, any other failure ends the logging.
    bool Open(const std::string& path);
    bool IsOpen() const { return stream_.has_value(); }
    const std::string& Path() const { return path_; }

    // text holds whole lines, each ending in a line feed.
    Outcome Append(std::string_view text);
    // Hands on what waits for a slow reader.
    void Pump();
    // Why the log could not be opened or the last outage began.
    const std::string& Failure() const { return failure_; }
    // Lines the last outage cost, for a kResumed outcome.
    std::uint64_t ResumedAfter() const { return resumed_after_; }

    void SetWriteCall(WriteCall write);
    // What may wait for a slow reader (the writer's own bound unless set).
    void SetHeldLimit(std::size_t bytes);

private:
    void Configure();

    std::optional<capture::OutputStream> stream_;
    WriteCall write_;
    std::optional<std::size_t> held_limit_;
    bool failing_ = false;
    std::uint64_t lines_not_written_ = 0;
    std::uint64_t resumed_after_ = 0;
    std::string path_;
    std::string failure_;
};

// Writes text to path, replacing what the file held. Empty on success,
// otherwise the system's reason.
std::string SaveText(const std::string& path, std::string_view text);

}  // namespace telk
