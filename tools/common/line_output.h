// Where the tools' lines go: standard output, line-buffered also when it is
// a pipe, and a log file. A reader that has gone (telk-dump | head -1) is
// noticed at the next line written or, for a pipe, within a tenth of a
// second even while the line is quiet.
#pragma once

#include <QObject>
#include <QTimer>

#include <cstdio>
#include <string>

namespace telk::tools {

class LineOutput : public QObject {
    Q_OBJECT
public:
    LineOutput();

    // Writes text and a line feed; false once the reader has gone.
    bool WriteLine(const std::string& text);
    bool ReaderGone() const { return reader_gone_; }

private:
    void CheckReader();
    void NoteGone();

    QTimer watch_;
    bool reader_gone_ = false;
};

// A file that takes whole lines; the failure's reason when a write fails.
class LogFile {
public:
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();

    // Creates or empties path; false with the reason in Failure().
    bool Open(const std::string& path);
    bool IsOpen() const { return file_ != nullptr; }
    bool WriteLine(const std::string& text);
    bool Close();
    const std::string& Failure() const { return failure_; }

private:
    std::FILE* file_ = nullptr;
    std::string failure_;
};

}  // namespace telk::tools
