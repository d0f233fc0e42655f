// Where the tools' lines go: standard output and a log file, both through
// the output that never waits (output_stream.h), one whole line at a time.
// Standard output may gather the lines of one turn of the event loop and
// write them at once before the loop next waits: a reader still sees each
// line as soon as the turn that made it is over, for one system call a turn
// instead of one a line.
// A reader that has gone (telk-dump | head -1) is noticed at the next line
// written or, for a pipe, within a tenth of a second even while the line is
// quiet; the same timer hands on what a slow reader left waiting. A write
// error of standard output other than a closed pipe is an error the tool
// reports at its end (ReportStandardOutput).
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "output_stream.h"

namespace telk::tools {

// Exit status of a tool whose output could not be written.
inline constexpr int kExitOutputFailed = 1;

class LineOutput : public QObject {
    Q_OBJECT
public:
    enum class Flushing : std::uint8_t { kEachLine, kEachTurn };

    explicit LineOutput(Flushing flushing = Flushing::kEachLine);
    ~LineOutput() override;

    // Writes text and a line feed (at the end of the turn, when gathering);
    // false once the reader has gone or standard output failed.
    bool WriteLine(const std::string& text);
    // Writes the lines gathered so far, before a message on standard error
    // that is to come after them.
    void Flush();
    // The output takes no more lines: its reader went or it failed.
    bool Ended() const { return stream_.ReaderGone() || !failure_.empty(); }
    bool ReaderGone() const { return stream_.ReaderGone(); }

private:
    void Watch();
    void NoteOutcome(bool written);

    capture::OutputStream stream_;
    QTimer watch_;
    std::string failure_;
    std::string line_;  // keeps its room from line to line
    bool gathering_ = false;
};

// The status a tool ends with once its standard output has been looked at:
// status, or kExitOutputFailed when standard output failed (said once on
// standard error, naming it and the reason). Lines a slow reader lost are
// told, and leave the status as it is.
int ReportStandardOutput(const char* program, int status);

// A file that takes whole lines, dropped and counted when it cannot take
// them; the file gets a comment line naming it and the count when writing
// works again.
class LogFile {
public:
    LogFile() = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Creates or empties path; false with the reason in Failure().
    bool Open(const std::string& path);
    // The log on standard output, for a program that reads it on (telk-replay -).
    void OpenStandardOutput();
    bool IsOpen() const { return stream_.has_value(); }
    // A pipe whose reader has gone: nothing more will be read.
    bool ReaderGone() const { return stream_ && stream_->ReaderGone(); }
    // False when the line was dropped.
    bool WriteLine(const std::string& text);
    // Hands on what a slow reader left waiting.
    void Pump();
    // Notices a pipe's reader that has gone while nothing is written.
    void CheckReader();
    // What changed since the last call: the failure's text to show once.
    std::optional<std::string> TakeNews();
    // At the end: false when lines were lost to the file itself (a full
    // disk), not to a slow or absent reader; Failure() then, or when lines
    // were lost at all, says how many.
    bool Close(std::chrono::milliseconds patience);
    std::uint64_t LinesLost() const { return stream_ ? stream_->RecordsDropped() : 0; }
    const std::string& Failure() const { return failure_; }

private:
    std::string path_;
    std::optional<capture::OutputStream> stream_;
    std::string failure_;
};

}  // namespace telk::tools
