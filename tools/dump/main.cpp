// telk-dump: every frame on the line, one line each, with the rejected bytes
// and their reasons; filters, time-stamp modes, JSON lines and a log that
// telk-replay plays back; a pcapng capture for Wireshark.
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "dump_format.h"
#include "line_capture.h"
#include "line_output.h"
#include "line_session.h"
#include "serial_devices.h"
#include "time_stamp.h"
#include "tool_clock.h"
#include "tool_options.h"

namespace {

using namespace telk;
using namespace telk::tools;

constexpr const char* kProgram = "telk-dump";
constexpr int kExitLogFailed = 1;

struct DumpOptions {
    LineOptions line;
    PacketFilter filter;
    capture::TimeMode time = capture::TimeMode::Absolute;
    std::optional<long long> count;
    std::optional<double> timeout_seconds;
    std::string log;
    std::string capture;  // "-": standard output
    bool json = false;
    bool help = false;
    bool version = false;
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
           "                   stop when no byte has arrived for SECONDS\n"
           "  --log=FILE, -l FILE\n"
           "                   also write every line shown to FILE in the log format, with each\n"
           "                   frame's bytes as they came (docs/log-format.md), for telk-replay\n"
           "  --write=FILE, -w FILE\n"
           "                   also write every frame and rejected chunk that passes the filters\n"
           "                   to FILE as a pcapng capture for Wireshark (docs/wireshark.md);\n"
           "                   -w - writes the capture to standard output instead of the lines\n"
           "  --json           print JSON lines instead of text\n"
           "  --help           show this text and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "Rejected bytes are always shown; filters select frames. Exit status: 0 when\n"
           "stopped by a signal, -n, --timeout or a closed output; 1 when the log cannot be\n"
           "written or the capture lost packets; 2 for a bad command line; 3 when --timeout came before -n N frames;\n"
           "4 when the library or the line failed.\n";
}

DumpOptions ParseDumpOptions(std::vector<std::string> arguments, std::string& error)
{
    DumpOptions options;
    ArgumentReader reader(std::move(arguments));
    while (!reader.AtEnd() && reader.error.empty()) {
        std::string value;
        if (reader.Flag({"--help", "-h"})) {
            options.help = true;
        } else if (reader.Flag({"--version"})) {
            options.version = true;
        } else if (reader.Flag({"--json"})) {
            options.json = true;
        } else if (ReadLineOption(reader, options.line) || ReadFilterOption(reader, options.filter)) {
        } else if (reader.Value({"--time", "-t"}, "a mode: a, A, d or z", value)) {
            if (!reader.error.empty()) break;
            const auto mode = capture::TimeModeFromName(value);
            if (!mode) reader.error = "--time \"" + value + "\" is not a mode: use a, A, d or z";
            if (mode) options.time = *mode;
        } else if (reader.Value({"--count", "-n"}, "a number of frames", value)) {
            if (reader.error.empty()) options.count = ReadNumber("--count", value, 1, 1LL << 40, reader.error);
        } else if (reader.Value({"--timeout"}, "a number of seconds", value)) {
            if (!reader.error.empty()) break;
            char* end = nullptr;
            const double seconds = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' || !(seconds > 0) || seconds > 1e6) {
                reader.error = "--timeout \"" + value + "\" is not a number of seconds above 0";
            } else {
                options.timeout_seconds = seconds;
            }
        } else if (reader.Value({"--log", "-l"}, "a file name", value)) {
            options.log = value;
            if (reader.error.empty() && value.empty()) reader.error = "--log needs a file name";
        } else if (reader.Value({"--write", "-w"}, "a file name", value)) {
            options.capture = value;
            if (reader.error.empty() && value.empty()) reader.error = "--write needs a file name";
        } else if (reader.AtOption()) {
            reader.error = "unknown option: " + reader.Current();
        } else {
            reader.error = "unexpected argument: " + reader.Current();
        }
    }
    error = reader.error;
    if (error.empty()) error = CheckLineOptions(options.line);
    return options;
}

bool Passes(const PacketFilter& filter, const capture::LineEvent& event)
{
    if (event.kind != capture::ChunkKind::Frame || !event.packet) return true;
    const PacketRecord& packet = *event.packet;
    return filter.Matches(static_cast<unsigned>(packet.SAD) & 0xFFFFU, static_cast<unsigned>(packet.DAD) & 0xFFFFU,
                          packet.CMD);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string error;
    const DumpOptions options = ParseDumpOptions(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), error);
    if (const std::optional<int> status = EndedByCommandLine(kProgram, options, error, Usage())) return *status;
    QCoreApplication application(argc, argv);
    if (options.line.list_ports) {
        std::fputs(SerialDeviceListText(FindSerialDevices()).c_str(), stdout);
        return kExitDone;
    }

    TerminationNotifier termination;
    LineOutput output;
    LogFile log;
    if (!options.log.empty() && !log.Open(options.log)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, log.Failure().c_str());
        return kExitLogFailed;
    }
    if (log.IsOpen()) log.WriteLine(capture::kLogHeader);

    LineSession session(kProgram, termination);
    if (const auto failure = session.Start(options.line)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failure->c_str());
        return kExitLine;
    }

    std::optional<capture::CaptureRecorder> capture_file;
    const bool capture_to_output = options.capture == "-";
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
        if (capture_to_output && outcome != capture::WriteOutcome::written &&
            writer.last_error() == std::errc::broken_pipe) {
            capture_reader_gone = true;
            return;
        }
        switch (capture_file->TakeNews()) {
        case capture::CaptureRecorder::News::failed:
            std::fprintf(stderr, "%s: cannot write the capture %s: %s\n", kProgram, options.capture.c_str(),
                         writer.last_error().message().c_str());
            break;
        case capture::CaptureRecorder::News::resumed:
            std::fprintf(stderr, "%s: capture %s written again; %llu packets could not be written\n", kProgram,
                         options.capture.c_str(), static_cast<unsigned long long>(writer.packets_lost()));
            break;
        case capture::CaptureRecorder::News::none:
            break;
        }
    };
    if (capture_file) capture_outcome(capture_file->Start());

    capture::TimeStamper stamper(options.time);
    long long frames_shown = 0;
    bool finished = false;
    bool log_failed = false;
    std::string line_failure;
    session.OnEvent([&](const capture::LineEvent& event) {
        if (finished || event.transmitted || !Passes(options.filter, event)) return;
        const capture::Stamp stamp = stamper.Next(event.time);
        if (capture_file) {
            capture_outcome(capture_file->Record(event.time, event.kind, event.bytes, capture::Direction::inbound));
            if (capture_reader_gone) {
                finished = true;
                return;
            }
        }
        if (!capture_to_output && !output.WriteLine(options.json ? capture::JsonLine(event, stamp) : capture::TextLine(event, stamp))) {
            finished = true;
            return;
        }
        if (log.IsOpen() && !log.WriteLine(capture::LogLine(event, stamp))) {
            log_failed = true;
            finished = true;
            return;
        }
        if (event.kind == capture::ChunkKind::Frame && options.count && ++frames_shown >= *options.count) {
            finished = true;
        }
    });
    session.OnLineEnded([&](const std::string& reason) { line_failure = reason; });

    // Quiet means no byte at all, rejected ones included.
    bool quiet = false;
    QTimer quiet_timer;
    if (options.timeout_seconds) {
        quiet_timer.setSingleShot(true);
        quiet_timer.setInterval(static_cast<int>(*options.timeout_seconds * 1000));
        QObject::connect(&quiet_timer, &QTimer::timeout, [&] { quiet = true; });
        session.OnBytes([&] { quiet_timer.start(); });
        quiet_timer.start();
    }
    session.RunUntil([&] { return finished || quiet || (!capture_to_output && output.ReaderGone()); });
    // What a frame still arriving had sent is reported, unless the dump
    // ended by its own choice.
    if (!finished && !(!capture_to_output && output.ReaderGone())) session.FlushReceived();

    if (log_failed || !log.Close()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, log.Failure().c_str());
        return kExitLogFailed;
    }
    if (!line_failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, line_failure.c_str());
        return kExitLine;
    }
    if (capture_file && capture_file->Writer().packets_lost() > 0 && !capture_reader_gone) return kExitLogFailed;
    if (quiet && options.count && frames_shown < *options.count) return kExitTimeUp;
    return kExitDone;
}
