// A file that keeps the bus monitor's log beside the box: opened for
// append, every tick's lines written as shown and flushed. The first failure
// stops the writing and is kept, so that it is reported once.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace telk {

class MonitorLog {
public:
    // Creates the file when it is missing. False, with the reason in
    // Failure(), when it cannot be opened.
    bool Open(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }

    // Writes and flushes; false on the write that fails. After a failure
    // nothing more is written.
    bool Append(std::string_view text);
    const std::string& Failure() const { return failure_; }

private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    void Fail();

    std::unique_ptr<std::FILE, Closer> file_;
    std::string path_;
    std::string failure_;
};

// Writes text to path, replacing what the file held. Empty on success,
// otherwise the system's reason.
std::string SaveText(const std::string& path, std::string_view text);

}  // namespace telk
