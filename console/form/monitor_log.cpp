// The monitor's log file and the one-shot save of the whole log.
#include "monitor_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "view_texts.h"

namespace telk {
namespace {

std::size_t LineCount(std::string_view text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The system's words where they are plain; a pipe's own failures in words
// that say what happened to the reader.
std::string WriteFailureReason(int error)
{
    if (error == EPIPE) return "its reader has gone (" + std::string(std::strerror(error)) + ")";
    if (error == EAGAIN) return "its reader does not keep up";
    return std::strerror(error);
}

}  // namespace

MonitorLog::MonitorLog()
    : write_([](int descriptor, const void* bytes, std::size_t count) { return ::write(descriptor, bytes, count); })
{
}

MonitorLog::~MonitorLog()
{
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool MonitorLog::Open(const std::string& path)
{
    path_ = path;
    failure_.clear();
    failing_ = false;
    if (TryOpen()) return true;
    failing_ = true;
    return false;
}

bool MonitorLog::TryOpen()
{
    // Without O_NONBLOCK a FIFO's open waits for a reader, and the window with it.
    const int descriptor = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        waiting_for_reader_ = errno == ENXIO;
        failure_ = waiting_for_reader_ ? std::string("no program reads it yet") : std::string(std::strerror(errno));
        return false;
    }
    struct stat info {};
    regular_file_ = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    waiting_for_reader_ = false;
    descriptor_ = descriptor;
    return true;
}

MonitorLog::Outcome MonitorLog::Append(std::string_view text)
{
    const std::size_t lines = LineCount(text);
    if (descriptor_ < 0 && !(waiting_for_reader_ && TryOpen())) return Fail(lines);
    if (!rest_of_line_.empty()) {
        const std::string rest = std::move(rest_of_line_);
        rest_of_line_.clear();
        // Not a byte of it went: tried again next time, unless the reader
        // that had its start has gone, since a new one would get a cut line.
        if (WriteLines(rest) == 0 && rest_of_line_.empty() && last_error_ != EPIPE) rest_of_line_ = rest;
        if (!rest_of_line_.empty()) return Fail(lines);
    }
    std::uint64_t resumed_after = 0;
    if (lines_not_written_ > 0) {
        const std::string notice = MonitorLinesNotWrittenLine(lines_not_written_, failure_);
        if (WriteLines(notice) == 0) return Fail(lines);
        resumed_after = lines_not_written_;
        lines_not_written_ = 0;
    }
    const std::size_t written = WriteLines(text);
    if (written < lines) return Fail(lines - written);
    const bool resumed = failing_;
    failing_ = false;
    if (!resumed) return Outcome::kWritten;
    resumed_after_ = resumed_after;
    return Outcome::kResumed;
}

std::size_t MonitorLog::WriteLines(std::string_view text)
{
    std::size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t written = WriteOnce(text.data() + done, text.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        error = written < 0 ? errno : ENOSPC;
        break;
    }
    if (done == text.size()) return LineCount(text);
    failure_ = WriteFailureReason(error);
    last_error_ = error;
    std::size_t whole = 0;
    if (done > 0) {
        const std::size_t last_line_end = text.rfind('\n', done - 1);
        if (last_line_end != std::string_view::npos) whole = last_line_end + 1;
    }
    if (done > whole) {
        const std::size_t line_end = text.find('\n', done);
        if (regular_file_) {
            // Take the cut line back out of the file; it counts as not written.
            const off_t end = ::lseek(descriptor_, 0, SEEK_END);
            if (end >= 0 && ::ftruncate(descriptor_, end - static_cast<off_t>(done - whole)) == 0) {
                return LineCount(text.substr(0, whole));
            }
        }
        // A pipe cannot take bytes back: the line is finished first next time.
        rest_of_line_ = std::string(
            text.substr(done, line_end == std::string_view::npos ? std::string_view::npos : line_end + 1 - done));
        return LineCount(text.substr(0, done)) + 1;
    }
    return LineCount(text.substr(0, whole));
}

ssize_t MonitorLog::WriteOnce(const char* bytes, std::size_t count)
{
    if (regular_file_) return write_(descriptor_, bytes, count);
    // A pipe whose reader has gone raises SIGPIPE, which would end the
    // program; held back for this write and taken if it came.
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous);
    const ssize_t written = write_(descriptor_, bytes, count);
    const int error = errno;
    if (written < 0 && error == EPIPE) {
        const timespec no_wait{};
        sigtimedwait(&broken_pipe, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

MonitorLog::Outcome MonitorLog::Fail(std::uint64_t lines_lost)
{
    lines_not_written_ += lines_lost;
    if (failing_) return Outcome::kStillFailing;
    failing_ = true;
    return Outcome::kFailed;
}

std::string SaveText(const std::string& path, std::string_view text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return std::strerror(errno);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    const std::string reason = written ? std::string() : std::strerror(errno);
    const bool closed = std::fclose(file) == 0;
    if (!written) return reason;
    return closed ? std::string() : std::strerror(errno);
}

}  // namespace telk
