// telk-dump: every frame on the line, one line each, with the rejected bytes
// and their reasons; filters, time-stamp modes, JSON lines and a log that
// telk-replay plays back; a pcapng capture for Wireshark.
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "dump_format.h"
#include "line_capture.h"
#include "line_output.h"
#include "line_session.h"
#include "time_stamp.h"
#include "tool_clock.h"
#include "tool_options.h"

namespace {

using namespace telk;
using namespace telk::tools;

constexpr const char* kProgram = "telk-dump";
constexpr int kExitLogFailed = 1;
constexpr int kPumpMs = 100;
// At a normal end, how long a reader that stopped has to take what waits.
constexpr int kDrainPatienceMs = 1000;

struct DumpOptions {
    LineOptions line;
    PacketFilter filter;
    capture::TimeMode time = capture::TimeMode::kAbsolute;
    std::optional<long long> count;
    std::optional<double> timeout_seconds;
    std::optional<double> idle_seconds;
    std::string log;  // "-": standard output
    std::string capture;  // "-": standard output
    bool json = false;
};

std::string Usage()
{
    return std::string("Usage: telk-dump [--device PATH | --demo | --demo=avr] [--reconnect] [OPTIONS]\n"
                       "       telk-dump --list-ports | --help | --version\n"
                       "\n"
                       "Prints every frame on the T.E.L.K line, one line each as it arrives:\n"
                       "  (TIME) SAD s DAD d NDB n EDM e ACK a CMD c DB b1 b2 ...\n"
                       "and every rejected chunk of bytes with its reason:\n"
                       "  (TIME) REJECTED (bad check) 00 02 ...\n"
                       "\n") +
           LineOptionsHelp() + FilterOptionsHelp() +
           "  --time=MODE, -t MODE\n"
           "                   time stamps: a absolute (seconds since 1970, the default),\n"
           "                   A date (local date and time), d delta to the previous line,\n"
           "                   z zero-based from the first line; also in the log\n"
           "  --count=N, -n N  stop after N frames that pass the filters\n"
           "  --timeout=SECONDS\n"
           "                   stop when no byte has arrived for SECONDS, whatever the filters\n"
           "  --idle=SECONDS   stop when no frame that passes the filters has come for SECONDS\n"
           "  --log=FILE, -l FILE\n"
           "                   also write every line shown to FILE in the log format, with each\n"
           "                   frame's bytes as they came (docs/log-format.md), for telk-replay;\n"
           "                   -l - writes the log to standard output instead of the lines\n"
           "                   (telk-dump -l - | telk-replay --device OTHER -)\n"
           "  --write=FILE, -w FILE\n"
           "                   also write every frame and rejected chunk that passes the filters\n"
           "                   to FILE as a pcapng capture for Wireshark (docs/wireshark.md);\n"
           "                   -w - writes the capture to standard output instead of the lines\n"
           "  --json           print JSON lines instead of text\n"
           "  --help           show this text and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "Rejected bytes are shown unless --no-rejected; filters select frames. Exit status:\n"
           "0 when stopped by a signal, -n, --timeout, --idle or a closed output; 1 when the\n"
           "log cannot be written, the capture lost packets or standard output failed; 2 for\n"
           "a bad command line; 3 when --timeout or --idle came before -n N frames;\n"
           "4 when the library or the line failed.\n";
}

DumpOptions ParseDumpOptions(std::vector<std::string> arguments, ToolCommandLine& told)
{
    using namespace command_line;
    enum Id { kTime, kCount, kTimeout, kIdle };
    DumpOptions options;
    Reader reader(
        std::move(arguments),
        {{.name = "--json", .flag = &options.json},
         {.id = kTime, .name = "--time", .short_name = 't', .takes = Takes::kValue, .what = "a mode: a, A, d or z"},
         {.id = kCount, .name = "--count", .short_name = 'n', .takes = Takes::kValue, .what = "a number of frames"},
         {.id = kTimeout, .name = "--timeout", .takes = Takes::kValue, .what = "a number of seconds"},
         {.id = kIdle, .name = "--idle", .takes = Takes::kValue, .what = "a number of seconds"},
         {.name = "--log", .short_name = 'l', .takes = Takes::kValue, .what = "a file name", .text = &options.log},
         {.name = "--write",
          .short_name = 'w',
          .takes = Takes::kValue,
          .what = "a file name",
          .text = &options.capture}});
    // It only listens: the demo's node sends on its own.
    options.line.demo_listens = true;
    AddToolOptions(reader, told, options.line, &options.filter);
    while (const auto item = reader.Next()) {
        if (ApplyToolOption(*item, options.line, &options.filter, reader)) continue;
        const std::string& value = *item->value;
        std::string failure;
        if (item->id == kTime) {
            const auto mode = capture::TimeModeFromName(value);
            options.time = mode.value_or(options.time);
            if (!mode) failure = NotAllowed("--time", value, "a, A, d or z");
        } else if (item->id == kCount) {
            options.count = ReadNumber("--count", value, 1, 1LL << 40, failure);
        } else if (item->id == kTimeout) {
            options.timeout_seconds = ReadAboveZero("--timeout", value, 1e6, "a number of seconds", failure);
        } else if (item->id == kIdle) {
            options.idle_seconds = ReadAboveZero("--idle", value, 1e6, "a number of seconds", failure);
        } else {
            failure = UnexpectedArgument(value);
        }
        reader.Fail(failure);
    }
    // Standard output takes one stream.
    if (options.log == "-" && options.capture == "-") reader.Fail(NotTogether("-l -", "-w -"));
    EndToolOptions(reader, told, options.line);
    return options;
}

// Sets fired once seconds pass without the timer being started again.
void ArmSilenceTimer(QTimer& timer, double seconds, bool& fired)
{
    timer.setSingleShot(true);
    timer.setInterval(static_cast<int>(seconds * 1000));
    QObject::connect(&timer, &QTimer::timeout, [&fired] { fired = true; });
    timer.start();
}

int Dump(const DumpOptions& options)
{
    TerminationNotifier termination;
    // Lines come in bursts: one write a burst.
    LineOutput output(LineOutput::Flushing::kEachTurn);
    LogFile log;
    const bool log_to_output = options.log == "-";
    if (log_to_output) log.OpenStandardOutput();
    if (!options.log.empty() && !log_to_output && !log.Open(options.log)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, log.Failure().c_str());
        return kExitLogFailed;
    }
    // Each failure of the log is said once as it happens; the dump goes on.
    const auto report_log = [&] {
        const auto news = log.TakeNews();
        if (!news) return;
        output.Flush();
        std::fprintf(stderr, "%s: %s\n", kProgram, news->c_str());
    };
    if (log.IsOpen()) {
        log.WriteLine(capture::kLogHeader);
        report_log();
    }

    LineSession session(kProgram, termination);
    if (const auto failure = session.Start(options.line)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failure->c_str());
        return kExitLine;
    }

    std::optional<capture::CaptureRecorder> capture_file;
    const bool capture_to_output = options.capture == "-";
    const bool lines_shown = !capture_to_output && !log_to_output;
    const std::string capture_name = capture_to_output ? std::string("standard output") : options.capture;
    if (!options.capture.empty()) {
        capture::CaptureHeader header =
            capture::LineCaptureHeader(std::string(kProgram) + " " + TELK_TOOLS_VERSION, session.DevicePath());
        std::optional<capture::PcapngWriter> writer;
        std::error_code create_error;
        if (capture_to_output) {
            writer.emplace(::dup(STDOUT_FILENO), std::move(header));
        } else {
            writer = capture::PcapngWriter::Create(options.capture, std::move(header), create_error);
        }
        if (!writer) {
            std::fprintf(stderr, "%s: cannot write the capture %s: %s\n", kProgram, options.capture.c_str(),
                         create_error.message().c_str());
            return kExitLogFailed;
        }
        capture_file.emplace(std::move(*writer), [] { return ToolClockNow(); });
    }
    bool capture_reader_gone = false;
    // Reported once; the dump goes on, and the file again takes whole
    // blocks once there is room.
    const auto capture_outcome = [&](capture::WriteOutcome outcome) {
        const capture::PcapngWriter& writer = capture_file->Writer();
        if (capture_to_output && outcome != capture::WriteOutcome::kWritten && writer.reader_gone()) {
            capture_reader_gone = true;
            return;
        }
        output.Flush();
        switch (capture_file->TakeNews()) {
        case capture::CaptureRecorder::News::kFailed:
            std::fprintf(stderr, "%s: cannot write the capture %s: %s\n", kProgram, capture_name.c_str(),
                         writer.failure().c_str());
            break;
        case capture::CaptureRecorder::News::kResumed:
            std::fprintf(stderr, "%s: capture %s written again; %llu packets could not be written\n", kProgram,
                         capture_name.c_str(), static_cast<unsigned long long>(writer.packets_lost()));
            break;
        case capture::CaptureRecorder::News::kNone:
            break;
        }
    };
    if (capture_file) capture_outcome(capture_file->Start());

    capture::TimeStamper stamper(options.time);
    long long frames_shown = 0;
    bool finished = false;
    // Idle means no frame that passes the filters.
    bool idle = false;
    QTimer idle_timer;
    if (options.idle_seconds) ArmSilenceTimer(idle_timer, *options.idle_seconds, idle);
    std::string line_failure;
    session.OnEvent([&](const capture::LineEvent& event) {
        if (finished || event.transmitted || !options.filter.Passes(event)) return;
        if (event.kind == capture::ChunkKind::kFrame && options.idle_seconds) idle_timer.start();
        const capture::Stamp stamp = stamper.Next(event.time);
        if (capture_file) {
            capture_outcome(capture_file->Record(event.time, event.kind, event.bytes, capture::Direction::kInbound));
            if (capture_reader_gone) {
                finished = true;
                return;
            }
        }
        if (lines_shown &&
            !output.WriteLine(options.json ? capture::JsonLine(event, stamp) : capture::TextLine(event, stamp)) &&
            output.Ended()) {
            finished = true;
            return;
        }
        if (log.IsOpen()) {
            log.WriteLine(capture::LogLine(event, stamp));
            report_log();
            if (log_to_output && log.ReaderGone()) {
                finished = true;
                return;
            }
        }
        if (event.kind == capture::ChunkKind::kFrame && options.count && ++frames_shown >= *options.count) {
            finished = true;
        }
    });
    session.OnLineEnded([&](const std::string& reason) { line_failure = reason; });

    // What a slow reader of the log or the capture left waiting goes out
    // while the line is quiet.
    QTimer pump;
    pump.setInterval(kPumpMs);
    QObject::connect(&pump, &QTimer::timeout, [&] {
        log.Pump();
        if (log_to_output) log.CheckReader();
        report_log();
        if (capture_file) capture_file->Pump();
    });
    pump.start();

    // Quiet means no byte at all, rejected ones included.
    bool quiet = false;
    QTimer quiet_timer;
    if (options.timeout_seconds) {
        ArmSilenceTimer(quiet_timer, *options.timeout_seconds, quiet);
        session.OnBytes([&] { quiet_timer.start(); });
    }
    const auto output_ended = [&] {
        return (lines_shown && output.Ended()) || (log_to_output && log.ReaderGone());
    };
    session.RunUntil([&] { return finished || quiet || idle || output_ended(); });
    // What a frame still arriving had sent is reported, unless the dump
    // ended by its own choice.
    if (!finished && !output_ended()) session.FlushReceived();
    // The lines come before what is said about the end.
    output.Flush();

    // After a signal nothing waits for a reader.
    const std::chrono::milliseconds patience{termination.Received() != 0 ? 0 : kDrainPatienceMs};
    if (capture_file && !capture_file->Drain(patience)) capture_outcome(capture::WriteOutcome::kFailed);
    const bool log_whole = log.Close(patience);
    if (!log.Failure().empty()) std::fprintf(stderr, "%s: %s\n", kProgram, log.Failure().c_str());
    if (!log_whole) return kExitLogFailed;
    if (!line_failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, line_failure.c_str());
        return kExitLine;
    }
    if (capture_file && capture_file->Writer().write_failed()) return kExitLogFailed;
    if ((quiet || idle) && options.count && frames_shown < *options.count) return kExitTimeUp;
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return RunTool(kProgram, argc, argv, ParseDumpOptions, Usage(), Dump); }
