// Standard output and the log file of the tools.
#include "line_output.h"

#include <QAbstractEventDispatcher>

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "termination_signals.h"

namespace telk::tools {
namespace {

constexpr int kReaderCheckMs = 100;
// At a normal end, how long a reader that stopped taking bytes has to take
// what waits for it.
constexpr std::chrono::milliseconds kDrainPatience{1000};

// What the last LineOutput saw, for the tool's end.
struct StandardOutputState {
    std::string failure;  // the failure that ended the output
    std::uint64_t lines_lost = 0;
    std::string reason;  // why they were lost
};
StandardOutputState g_standard_output;

}  // namespace

LineOutput::LineOutput(Flushing flushing) : stream_(capture::OutputStream::Adopt(::dup(STDOUT_FILENO)))
{
    g_standard_output = {};
    watch_.setInterval(kReaderCheckMs);
    connect(&watch_, &QTimer::timeout, this, [this] { Watch(); });
    watch_.start();
    // Without an event loop every line goes at once.
    auto* dispatcher = QAbstractEventDispatcher::instance();
    if (flushing == Flushing::kEachTurn && dispatcher != nullptr) {
        gathering_ = true;
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this, dispatcher] {
            const bool ended = Ended();
            Flush();
            // The loop is to see an output that ended now before it waits.
            if (!ended && Ended()) dispatcher->wakeUp();
        });
    }
}

LineOutput::~LineOutput()
{
    // Lines a reader could not take in time are lost; a failure is told.
    // After a signal the program leaves at once.
    Flush();
    stream_.Drain(pty::TerminationSignals::Received() != 0 ? std::chrono::milliseconds{0} : kDrainPatience);
    g_standard_output.lines_lost = stream_.ReaderGone() ? 0 : stream_.RecordsDropped();
    g_standard_output.reason = stream_.Failure();
    g_standard_output.failure = failure_;
}

bool LineOutput::WriteLine(const std::string& text)
{
    if (Ended()) return false;
    std::string& line = line_;
    line.assign(text).push_back('\n');
    if (gathering_) {
        stream_.Gather(line);
        return true;
    }
    const bool written = stream_.Write(line);
    NoteOutcome(written);
    return written;
}

void LineOutput::Flush()
{
    if (!stream_.Gathering()) return;
    const std::uint64_t dropped = stream_.RecordsDropped();
    stream_.Flush();
    NoteOutcome(stream_.RecordsDropped() == dropped);
}

void LineOutput::NoteOutcome(bool written)
{
    if (written) return;
    const std::error_code error = stream_.LastError();
    // A slow reader costs the line; a closed pipe ends the output quietly;
    // anything else is a failure.
    if (!stream_.ReaderGone() && error != std::errc::resource_unavailable_try_again) failure_ = stream_.Failure();
}

void LineOutput::Watch()
{
    stream_.Pump();
    stream_.CheckReader();
    if (Ended()) watch_.stop();
}

int ReportStandardOutput(const char* program, int status)
{
    if (std::fflush(stdout) != 0 && g_standard_output.failure.empty()) g_standard_output.failure = "write error";
    const StandardOutputState seen = std::exchange(g_standard_output, {});
    if (seen.failure.empty()) {
        // A reader that did not keep up is told, and is no failure of ours.
        if (seen.lines_lost > 0) {
            std::fprintf(stderr, "%s: %llu lines not written to standard output: %s\n", program,
                         static_cast<unsigned long long>(seen.lines_lost), seen.reason.c_str());
        }
        return status;
    }
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", program, seen.failure.c_str());
    return status == 0 ? kExitOutputFailed : status;
}

bool LogFile::Open(const std::string& path)
{
    path_ = path;
    std::error_code error;
    stream_ = capture::OutputStream::Open(path, capture::OutputStream::Mode::kReplace, error);
    if (!stream_) {
        failure_ = "cannot write the log " + path + ": " + error.message();
        return false;
    }
    stream_->SetMarker([path](std::uint64_t dropped, const std::string& reason) {
        return "# " + std::to_string(dropped) + " lines not written to " + path + ": " + reason + "\n";
    });
    return true;
}

void LogFile::OpenStandardOutput()
{
    path_ = "standard output";
    stream_ = capture::OutputStream::Adopt(::dup(STDOUT_FILENO));
    stream_->SetMarker([](std::uint64_t dropped, const std::string& reason) {
        return "# " + std::to_string(dropped) + " lines not written to standard output: " + reason + "\n";
    });
}

bool LogFile::WriteLine(const std::string& text)
{
    if (!stream_) return false;
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    return stream_->Write(line);
}

void LogFile::Pump()
{
    if (stream_) stream_->Pump();
}

void LogFile::CheckReader()
{
    if (stream_) stream_->CheckReader();
}

std::optional<std::string> LogFile::TakeNews()
{
    if (!stream_) return std::nullopt;
    switch (stream_->TakeNews()) {
    case capture::OutputStream::News::kFailed:
        failure_ = "cannot write the log " + path_ + ": " + stream_->Failure();
        return failure_;
    case capture::OutputStream::News::kResumed:
        return "log " + path_ + " written again; " + std::to_string(stream_->RecordsDropped()) +
               " lines could not be written";
    case capture::OutputStream::News::kNone:
        break;
    }
    return std::nullopt;
}

bool LogFile::Close(std::chrono::milliseconds patience)
{
    if (!stream_) return true;
    stream_->Drain(patience);
    if (stream_->RecordsDropped() > 0) {
        // The last failure's reason covers every loss only when they had one.
        const std::string reason = stream_->LossReason().empty()
                                       ? "for more than one reason, the last: " + stream_->Failure()
                                       : stream_->LossReason();
        failure_ = std::to_string(stream_->RecordsDropped()) + " lines not written to the log " + path_ + ": " + reason;
    }
    const bool failed = stream_->WriteFailed();
    stream_.reset();
    return !failed;
}

}  // namespace telk::tools
