// The output that never waits (see output_stream.h).
#include "output_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace telk::capture {
namespace {

// The system's words where they are plain; a pipe's own states in words
// that say what happened to the reader.
std::string FailureReason(int error)
{
    if (error == EPIPE) return "its reader has gone (" + std::string(std::strerror(error)) + ")";
    if (error == EAGAIN) return "its reader does not keep up";
    if (error == ENXIO) return "no program reads it yet";
    return std::strerror(error);
}

// A program that ignores SIGPIPE or catches it sees EPIPE without help.
bool BrokenPipeEndsTheProgram()
{
    struct sigaction current {};
    return ::sigaction(SIGPIPE, nullptr, &current) != 0 || current.sa_handler == SIG_DFL;
}

}  // namespace

OutputStream::OutputStream(int descriptor, std::string path) : descriptor_(descriptor), path_(std::move(path))
{
    Describe();
}

std::optional<OutputStream> OutputStream::Open(const std::string& path, Mode mode, std::error_code& error)
{
    error.clear();
    const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (mode == Mode::kAppend ? O_APPEND : O_TRUNC);
    const int descriptor = ::open(path.c_str(), flags, 0666);
    if (descriptor < 0 && errno != ENXIO) {
        error = {errno, std::system_category()};
        return std::nullopt;
    }
    OutputStream stream(descriptor, path);
    if (descriptor < 0) {
        stream.waiting_for_reader_ = true;
        stream.failure_ = FailureReason(ENXIO);
    }
    return stream;
}

OutputStream OutputStream::Adopt(int descriptor)
{
    struct stat info {};
    if (descriptor >= 0 && ::fstat(descriptor, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
        // Opening the descriptor's own file again gives a description of
        // our own, so that O_NONBLOCK stays ours.
        char own[64];
        std::snprintf(own, sizeof own, "/proc/self/fd/%d", descriptor);
        const int reopened = ::open(own, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (reopened >= 0 || errno == ENXIO) {
            ::close(descriptor);
            OutputStream stream(reopened, {});
            if (reopened < 0) {
                stream.reader_gone_ = true;
                stream.NoteError(EPIPE);
            }
            return stream;
        }
    }
    return OutputStream(descriptor, {});
}

OutputStream::OutputStream(OutputStream&& other) noexcept { *this = std::move(other); }

OutputStream& OutputStream::operator=(OutputStream&& other) noexcept
{
    if (this == &other) return *this;
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
    path_ = std::move(other.path_);
    regular_ = other.regular_;
    socket_ = other.socket_;
    mask_broken_pipe_ = other.mask_broken_pipe_;
    waiting_for_reader_ = other.waiting_for_reader_;
    reader_gone_ = other.reader_gone_;
    failing_ = other.failing_;
    write_failed_ = other.write_failed_;
    news_ = other.news_;
    failure_ = std::move(other.failure_);
    loss_reason_ = std::move(other.loss_reason_);
    loss_reasons_differ_ = other.loss_reasons_differ_;
    last_error_ = other.last_error_;
    dropped_ = other.dropped_;
    dropped_total_ = other.dropped_total_;
    held_ = std::move(other.held_);
    held_start_ = other.held_start_;
    gathered_ = std::move(other.gathered_);
    gathered_ends_ = std::move(other.gathered_ends_);
    marker_ = std::move(other.marker_);
    write_call_ = std::move(other.write_call_);
    held_limit_ = other.held_limit_;
    return *this;
}

OutputStream::~OutputStream()
{
    if (descriptor_ >= 0) ::close(descriptor_);
}

void OutputStream::Describe()
{
    struct stat info {};
    regular_ = descriptor_ >= 0 && ::fstat(descriptor_, &info) == 0 && S_ISREG(info.st_mode);
    socket_ = descriptor_ >= 0 && !regular_ && S_ISSOCK(info.st_mode);
    mask_broken_pipe_ = !regular_ && !socket_ && BrokenPipeEndsTheProgram();
}

bool OutputStream::Reopen()
{
    const int descriptor = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_APPEND);
    if (descriptor < 0) {
        NoteError(errno);
        return false;
    }
    descriptor_ = descriptor;
    waiting_for_reader_ = false;
    reader_gone_ = false;
    Describe();
    return true;
}

long OutputStream::WriteOnce(const char* bytes, std::size_t count)
{
    if (socket_) return ::send(descriptor_, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    const auto write = [this](const char* data, std::size_t size) -> long {
        return write_call_ ? write_call_(descriptor_, data, size) : ::write(descriptor_, data, size);
    };
    if (!mask_broken_pipe_) return write(bytes, count);
    // A pipe whose reader has gone raises SIGPIPE, which would end the
    // program: held back for this write and taken if it came.
    sigset_t broken_pipe;
    sigemptyset(&broken_pipe);
    sigaddset(&broken_pipe, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &broken_pipe, &previous);
    const long written = write(bytes, count);
    const int error = errno;
    if (written < 0 && error == EPIPE) {
        const timespec no_wait{};
        sigtimedwait(&broken_pipe, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return written;
}

std::size_t OutputStream::WriteNow(std::string_view bytes, int& error)
{
    error = 0;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const long written = WriteOnce(bytes.data() + done, bytes.size() - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        // A signal ends a write that had to wait: the program is to see it,
        // and the rest goes later.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        error = written < 0 ? errno : EIO;
        break;
    }
    return done;
}

bool OutputStream::Put(std::string_view record)
{
    int error = 0;
    const std::size_t done = WriteNow(record, error);
    return Settle(record, done, error);
}

bool OutputStream::Settle(std::string_view record, std::size_t done, int error)
{
    if (done == record.size()) return true;
    if (error == 0) {
        // The reader takes the rest when it catches up.
        if (done == 0 && record.size() > held_limit_) {
            NoteError(EAGAIN);
            return false;
        }
        held_.assign(record.substr(done));
        held_start_ = 0;
        return true;
    }
    if (done > 0 && regular_) {
        // Take the cut record back out of the file.
        const off_t end = ::lseek(descriptor_, 0, SEEK_CUR);
        if (end >= 0 && ::ftruncate(descriptor_, end - static_cast<off_t>(done)) == 0) {
            ::lseek(descriptor_, end - static_cast<off_t>(done), SEEK_SET);
        }
    } else if (done > 0 && error != EPIPE) {
        // A stream cannot take bytes back: the record is finished first.
        held_.assign(record.substr(done));
        held_start_ = 0;
        NoteError(error);
        return true;
    }
    NoteError(error);
    return false;
}

bool OutputStream::Write(std::string_view record)
{
    Flush();
    Pump();
    if (descriptor_ < 0 && !(waiting_for_reader_ && Reopen())) {
        if (waiting_for_reader_) NoteError(ENXIO);
        return Drop(0);
    }
    const std::string marker = dropped_ > 0 && marker_ ? marker_(dropped_, failure_) : std::string();
    if (BytesHeld() > 0) {
        if (BytesHeld() + marker.size() + record.size() > held_limit_) return Drop(EAGAIN);
        held_.append(marker);
        held_.append(record);
    } else {
        if (!marker.empty() && !Put(marker)) return Drop(0);
        dropped_ = 0;
        if (BytesHeld() > 0) {
            held_.append(record);
        } else if (!Put(record)) {
            return Drop(0);
        }
    }
    Went();
    return true;
}

void OutputStream::Went()
{
    dropped_ = 0;
    if (failing_) {
        failing_ = false;
        news_ = News::kResumed;
    }
}

void OutputStream::Gather(std::string_view record)
{
    gathered_.append(record);
    gathered_ends_.push_back(gathered_.size());
}

void OutputStream::Flush()
{
    if (gathered_.empty()) return;
    // Taken out first: a record that has to go alone goes through Write.
    std::string batch;
    batch.swap(gathered_);
    std::vector<std::size_t> ends;
    ends.swap(gathered_ends_);
    Pump();
    std::size_t done = 0;
    int error = 0;
    // Only a reader that keeps up, with nothing to tell, takes the batch in
    // one write; otherwise each record goes its own way.
    const bool at_once = BytesHeld() == 0 && descriptor_ >= 0 && dropped_ == 0;
    if (at_once) done = WriteNow(batch, error);
    std::size_t start = 0;
    for (const std::size_t end : ends) {
        const std::string_view record = std::string_view(batch).substr(start, end - start);
        if (at_once && end <= done) {
            Went();
        } else if (at_once && start < done) {
            if (Settle(record, done - start, error)) {
                Went();
            } else {
                Drop(0);
            }
        } else {
            Write(record);
        }
        start = end;
    }
    // The room is kept for the next turn's records.
    batch.clear();
    gathered_.swap(batch);
    ends.clear();
    gathered_ends_.swap(ends);
}

bool OutputStream::Drop(int error)
{
    if (error != 0) NoteError(error);
    const int reason = last_error_.value();
    if (reason != EAGAIN && reason != ENXIO && reason != EPIPE) write_failed_ = true;
    if (dropped_total_ == 0) {
        loss_reason_ = failure_;
    } else if (!loss_reasons_differ_ && loss_reason_ != failure_) {
        loss_reasons_differ_ = true;
        loss_reason_.clear();
    }
    ++dropped_;
    ++dropped_total_;
    if (!failing_) {
        failing_ = true;
        news_ = News::kFailed;
    }
    return false;
}

void OutputStream::NoteError(int error)
{
    last_error_ = {error, std::system_category()};
    failure_ = FailureReason(error);
    if (error != EPIPE) return;
    reader_gone_ = true;
    held_.clear();
    held_start_ = 0;
    if (!path_.empty() && descriptor_ >= 0) {
        // A FIFO opened by name waits for its next reader, who gets whole
        // records only.
        ::close(descriptor_);
        descriptor_ = -1;
        waiting_for_reader_ = true;
    }
}

void OutputStream::CheckReader()
{
    if (descriptor_ < 0 || regular_) return;
    // The write end of a pipe whose reader closed reports an error.
    pollfd probe{descriptor_, 0, 0};
    if (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLERR | POLLHUP)) != 0) NoteError(EPIPE);
}

void OutputStream::Pump()
{
    if (BytesHeld() == 0 || descriptor_ < 0) return;
    int error = 0;
    held_start_ += WriteNow(std::string_view(held_).substr(held_start_), error);
    if (error != 0) NoteError(error);
    if (held_start_ == held_.size()) {
        held_.clear();
        held_start_ = 0;
    } else if (held_start_ > kOutputHeldBytes / 2) {
        held_.erase(0, held_start_);
        held_start_ = 0;
    }
}

bool OutputStream::Drain(std::chrono::milliseconds patience)
{
    Flush();
    Pump();
    while (BytesHeld() > 0 && descriptor_ >= 0) {
        pollfd ready{descriptor_, POLLOUT, 0};
        if (::poll(&ready, 1, static_cast<int>(patience.count())) <= 0) break;
        const std::size_t before = BytesHeld();
        Pump();
        if (BytesHeld() == before) break;
    }
    if (BytesHeld() == 0) return true;
    held_.clear();
    held_start_ = 0;
    Drop(EAGAIN);
    return false;
}

}  // namespace telk::capture
