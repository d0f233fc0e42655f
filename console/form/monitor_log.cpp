// The monitor's log file and the one-shot save of the whole log.
#include "monitor_log.h"

#include <cerrno>
#include <cstring>

namespace telk {

bool MonitorLog::Open(const std::string& path)
{
    path_ = path;
    failure_.clear();
    file_.reset(std::fopen(path.c_str(), "ab"));
    if (!file_) {
        failure_ = std::strerror(errno);
        return false;
    }
    return true;
}

bool MonitorLog::Append(std::string_view text)
{
    if (!file_) return false;
    if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size() || std::fflush(file_.get()) != 0) {
        Fail();
        return false;
    }
    return true;
}

void MonitorLog::Fail()
{
    failure_ = std::strerror(errno);
    // Closing may fail too, for the same reason; the first one is reported.
    file_.reset();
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
