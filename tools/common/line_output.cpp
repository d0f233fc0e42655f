// Standard output and the log file of the tools.
#include "line_output.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace telk::tools {
namespace {

constexpr int kReaderCheckMs = 100;

}  // namespace

LineOutput::LineOutput()
{
    // A script reads each line as soon as it is complete.
    std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
    struct stat info {};
    if (::fstat(STDOUT_FILENO, &info) == 0 && S_ISFIFO(info.st_mode)) {
        watch_.setInterval(kReaderCheckMs);
        connect(&watch_, &QTimer::timeout, this, [this] { CheckReader(); });
        watch_.start();
    }
}

bool LineOutput::WriteLine(const std::string& text)
{
    if (reader_gone_) return false;
    // Line-buffered: the line feed hands the line over, and a reader that
    // has gone fails it.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fputc('\n', stdout) == EOF) {
        NoteGone();
        return false;
    }
    return true;
}

void LineOutput::CheckReader()
{
    // The write end of a pipe whose reader closed reports an error.
    pollfd probe{STDOUT_FILENO, 0, 0};
    if (::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLERR | POLLHUP)) != 0) NoteGone();
}

void LineOutput::NoteGone()
{
    if (reader_gone_) return;
    reader_gone_ = true;
    watch_.stop();
}

LogFile::~LogFile() { Close(); }

bool LogFile::Open(const std::string& path)
{
    file_ = std::fopen(path.c_str(), "w");
    if (file_ == nullptr) {
        failure_ = "cannot write the log " + path + ": " + std::strerror(errno);
        return false;
    }
    std::setvbuf(file_, nullptr, _IOLBF, 1 << 16);
    return true;
}

bool LogFile::WriteLine(const std::string& text)
{
    if (file_ == nullptr) return false;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fputc('\n', file_) == EOF) {
        failure_ = std::string("cannot write the log: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool LogFile::Close()
{
    if (file_ == nullptr) return true;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed && failure_.empty()) failure_ = std::string("cannot write the log: ") + std::strerror(errno);
    return closed;
}

}  // namespace telk::tools
