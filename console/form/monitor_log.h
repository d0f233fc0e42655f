// A file that keeps the bus monitor's log beside the box: every tick's
// lines appended as shown. It never makes the window wait: a FIFO that no
// program reads yet, a reader that is slow or gone and a full disk are
// failures, reported once; the lines meanwhile are counted, and when writing
// works again the file first gets a line that says how many it missed. Only
// whole lines reach the file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

    MonitorLog();
    ~MonitorLog();
    MonitorLog(const MonitorLog&) = delete;
    MonitorLog& operator=(const MonitorLog&) = delete;

    // Creates the file when it is missing. False, with the reason in
    // Failure(), when it cannot be opened; a FIFO that nothing reads yet is
    // tried again at each append, any other failure ends the logging.
    bool Open(const std::string& path);
    bool IsOpen() const { return descriptor_ >= 0 || waiting_for_reader_; }
    const std::string& Path() const { return path_; }

    // text holds whole lines, each ending in a line feed.
    Outcome Append(std::string_view text);
    const std::string& Failure() const { return failure_; }
    // Lines the last outage cost, for a kResumed outcome.
    std::uint64_t ResumedAfter() const { return resumed_after_; }

    void setWriteCall(WriteCall write) { write_ = std::move(write); }

private:
    bool TryOpen();
    // Writes text whole or up to the end of a line; returns the lines that
    // went out and sets failure_ when not all did.
    std::size_t WriteLines(std::string_view text);
    ssize_t WriteOnce(const char* bytes, std::size_t count);
    Outcome Fail(std::uint64_t lines_lost);

    WriteCall write_;
    int descriptor_ = -1;
    bool regular_file_ = false;
    bool waiting_for_reader_ = false;
    bool failing_ = false;
    int last_error_ = 0;
    std::uint64_t lines_not_written_ = 0;
    std::uint64_t resumed_after_ = 0;
    // The rest of a line a pipe took only in part: it goes first next time,
    // so that the reader never sees a line cut.
    std::string rest_of_line_;
    std::string path_;
    std::string failure_;
};

// Writes text to path, replacing what the file held. Empty on success,
// otherwise the system's reason.
std::string SaveText(const std::string& path, std::string_view text);

}  // namespace telk
