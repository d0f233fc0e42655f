// The monitor's log file and the one-shot save of the whole log.
#include "monitor_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "view_texts.h"

namespace telk {

bool MonitorLog::Open(const std::string& path)
{
    path_ = path;
    failure_.clear();
    lines_not_written_ = 0;
    std::error_code error;
    stream_ = capture::OutputStream::Open(path, capture::OutputStream::Mode::kAppend, error);
    if (!stream_) {
        failure_ = error.message();
        failing_ = true;
        return false;
    }
    Configure();
    // A FIFO's open waits for no reader: the log is kept once one comes.
    failing_ = stream_->WaitingForReader();
    failure_ = stream_->Failure();
    return !failing_;
}

void MonitorLog::Configure()
{
    if (!stream_) return;
    stream_->SetMarker(
        [](std::uint64_t lines, const std::string& reason) { return MonitorLinesNotWrittenLine(lines, reason); });
    if (write_) stream_->SetWriteCall([this](int descriptor, const void* bytes, std::size_t count) -> long {
        return write_(descriptor, bytes, count);
    });
    if (held_limit_) stream_->SetHeldLimit(*held_limit_);
}

void MonitorLog::SetWriteCall(WriteCall write)
{
    write_ = std::move(write);
    Configure();
}

void MonitorLog::SetHeldLimit(std::size_t bytes)
{
    held_limit_ = bytes;
    Configure();
}

MonitorLog::Outcome MonitorLog::Append(std::string_view text)
{
    if (!stream_ || text.empty()) return failing_ ? Outcome::kStillFailing : Outcome::kWritten;
    // Each line is a record of its own, so that a failure costs whole
    // lines; a reader may come or go between two of them.
    bool failed = false;
    bool resumed = false;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (stream_->Write(text.substr(start, next - start))) {
            if (std::exchange(failing_, false)) {
                resumed = true;
                resumed_after_ = std::exchange(lines_not_written_, 0);
            }
        } else {
            ++lines_not_written_;
            if (!std::exchange(failing_, true)) {
                // The reason that began the outage; a later line may only
                // find the reader still missing.
                failed = true;
                failure_ = stream_->Failure();
            }
        }
        start = next;
    }
    stream_->TakeNews();
    if (failing_) return failed ? Outcome::kFailed : Outcome::kStillFailing;
    return resumed ? Outcome::kResumed : Outcome::kWritten;
}

void MonitorLog::Pump()
{
    if (stream_) stream_->Pump();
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
