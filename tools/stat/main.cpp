// telk-stat: what a line is doing, per interval and in a summary at the end:
// frames and bytes per second, the load on the line, rejected chunks by
// reason and per station pair the frames and answer times. From a line, or
// offline from a telk-dump log or a pcapng capture.
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "line_output.h"
#include "line_session.h"
#include "line_statistics.h"
#include "log_format.h"
#include "pcapng_reader.h"
#include "termination_signals.h"
#include "tool_clock.h"
#include "tool_options.h"

namespace {

using namespace telk;
using namespace telk::tools;

constexpr const char* kProgram = "telk-stat";
constexpr int kExitInputFailed = 1;
constexpr int kTickMs = 50;
constexpr std::size_t kReadBytes = 1 << 16;

struct StatOptions {
    LineOptions line;
    PacketFilter filter;
    double interval_seconds = 1.0;
    std::optional<double> duration_seconds;
    std::string read;  // "-": standard input
    bool json = false;
};

std::string Usage()
{
    return std::string("Usage: telk-stat [--device PATH | --demo | --demo=avr] [--reconnect] [OPTIONS]\n"
                       "       telk-stat -r FILE [OPTIONS]\n"
                       "       telk-stat --list-ports | --help | --version\n"
                       "\n"
                       "Prints what the T.E.L.K line is doing, one line per interval:\n"
                       "  (0.000-1.000) frames 12 12.0/s bytes 345 345.0/s load 35.9% rejected 0\n"
                       "and one line per station pair (SAD -> DAD) seen in it:\n"
                       "  (0.000-1.000) pair 1 -> 4 frames 6 requests 6 answers 6 median 12.3 ms ...\n"
                       "and the same for the whole run, starting with \"summary\", at the end.\n"
                       "The load is the share of 9600 bit/s, 10 bits a byte. A request is a frame\n"
                       "with ACK 1 that is not broadcast; its answer is the next frame back from\n"
                       "its DAD to its SAD. Median and 99th percentile are by nearest rank.\n"
                       "\n") +
           LineOptionsHelp() + FilterOptionsHelp() +
           "  --read=FILE, -r FILE\n"
           "                   read a telk-dump log or a pcapng capture instead of a line,\n"
           "                   with the time stamps it holds; - reads standard input\n"
           "  --interval=SECONDS, -i SECONDS\n"
           "                   the length of an interval (default 1)\n"
           "  --duration=SECONDS\n"
           "                   stop after SECONDS on a line\n"
           "  --json           print a JSON object per interval and for the summary\n"
           "  --help           show this text and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "The figures count what passes the filters; rejected chunks count unless --no-rejected.\n"
           "Exit status: 0 at the end of the file, after --duration or when stopped by a\n"
           "signal (the summary is printed then); 1 when the file cannot be read or is no\n"
           "log or capture, or standard output failed; 2 for a bad command line; 4 when the\n"
           "library or the line failed.\n";
}

StatOptions ParseStatOptions(std::vector<std::string> arguments, ToolCommandLine& told)
{
    using namespace command_line;
    enum Id { kInterval, kDuration };
    StatOptions options;
    Reader reader(
        std::move(arguments),
        {{.name = "--json", .flag = &options.json},
         {.name = "--read", .short_name = 'r', .takes = Takes::kValue, .what = "a file name", .text = &options.read},
         {.id = kInterval, .name = "--interval", .short_name = 'i', .takes = Takes::kValue, .what = "a number of seconds"},
         {.id = kDuration, .name = "--duration", .takes = Takes::kValue, .what = "a number of seconds"}});
    options.line.demo_listens = true;
    AddToolOptions(reader, told, options.line, &options.filter);
    while (const auto item = reader.Next()) {
        if (ApplyToolOption(*item, options.line, &options.filter, reader)) continue;
        const std::string& value = *item->value;
        std::string failure;
        if (item->id == kInterval) {
            options.interval_seconds = ReadAboveZero("--interval", value, 1e6, "a number of seconds", failure)
                                           .value_or(options.interval_seconds);
            if (failure.empty() && options.interval_seconds < 0.001) {
                failure = "--interval \"" + value + "\" is too short: use at least 0.001";
            }
        } else if (item->id == kDuration) {
            options.duration_seconds = ReadAboveZero("--duration", value, 1e6, "a number of seconds", failure);
        } else {
            failure = UnexpectedArgument(value);
        }
        reader.Fail(failure);
    }
    if (!options.read.empty() && (!options.line.device.empty() || options.line.demo || options.line.reconnect)) {
        reader.Fail("-r reads a file: it takes no line (--device, --demo, --reconnect)");
    }
    EndToolOptions(reader, told, options.line);
    return options;
}

capture::WallMicros IntervalMicros(const StatOptions& options)
{
    return static_cast<capture::WallMicros>(options.interval_seconds * 1e6 + 0.5);
}

// Prints figures as they end, and the summary.
class Printer {
public:
    Printer(const StatOptions& options, LineOutput& output) : options_(options), output_(output) {}

    void Print(const capture::StatisticsFigures& figures, capture::WallMicros start, bool summary)
    {
        if (options_.json) {
            output_.WriteLine(capture::StatisticsJson(figures, start, summary));
            return;
        }
        for (const std::string& line : capture::StatisticsText(figures, start, summary)) output_.WriteLine(line);
    }
    void PrintEnded(capture::LineStatistics& statistics, capture::WallMicros start, capture::WallMicros now)
    {
        for (const auto& figures : statistics.TakeEnded(now)) Print(figures, start, false);
    }
    // The interval cut short by the end, when anything happened in it, and the summary.
    void PrintEnd(capture::LineStatistics& statistics, capture::WallMicros start, capture::WallMicros now)
    {
        PrintEnded(statistics, start, now);
        const capture::StatisticsFigures last = statistics.TakeCurrent(now);
        if (last.end > last.begin || last.frames > 0 || last.bytes > 0) Print(last, start, false);
        Print(statistics.Summary(now), start, true);
    }

private:
    const StatOptions& options_;
    LineOutput& output_;
};

bool Passes(const PacketFilter& filter, const Packet& packet)
{
    const std::optional<unsigned> first_data =
        packet.count > 0 ? std::optional<unsigned>(packet.data[0]) : std::nullopt;
    return filter.Matches(packet.source, packet.destination, packet.cmd, first_data);
}

// One chunk from a file: frames by their decoded header, the rest by kind.
void Count(capture::LineStatistics& statistics, const PacketFilter& filter, capture::WallMicros time,
           std::optional<capture::ChunkKind> kind, const std::vector<std::uint8_t>& bytes)
{
    const std::optional<Packet> frame = kind && *kind != capture::ChunkKind::kFrame ? std::nullopt : capture::FrameIn(bytes);
    if (frame) {
        if (Passes(filter, *frame)) statistics.AddFrame(time, frame->source, frame->destination, frame->ack, bytes.size());
        return;
    }
    if (!filter.rejected) return;
    const capture::ChunkKind rejected =
        kind && *kind != capture::ChunkKind::kFrame ? *kind : capture::ClassifyRejected(bytes);
    statistics.AddRejected(time, rejected, bytes.size());
}

int ReadFile(const StatOptions& options)
{
    LineOutput output;
    Printer printer(options, output);
    const bool from_input = options.read == "-";
    std::FILE* file = from_input ? stdin : std::fopen(options.read.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "%s: cannot read %s: %s\n", kProgram, options.read.c_str(), std::strerror(errno));
        return kExitInputFailed;
    }
    const std::string name = from_input ? std::string("standard input") : options.read;
    std::optional<capture::LineStatistics> statistics;
    capture::WallMicros start = 0;
    capture::WallMicros latest = 0;
    const auto count = [&](capture::WallMicros time, std::optional<capture::ChunkKind> kind,
                           const std::vector<std::uint8_t>& bytes) {
        if (!statistics) {
            start = time;
            statistics.emplace(IntervalMicros(options), start);
        }
        latest = std::max(latest, time);
        Count(*statistics, options.filter, time, kind, bytes);
        printer.PrintEnded(*statistics, start, time);
    };

    std::vector<std::uint8_t> buffer(kReadBytes);
    // What arrives is counted as it arrives, from a pipe too.
    // A signal ends the reading as the end of the file does, but what a
    // block or a line cut by it held is not read.
    pty::TerminationSignals termination;
    bool stopped = false;
    const auto read_more = [&](std::size_t at) -> ssize_t {
        for (;;) {
            pollfd watched[] = {{::fileno(file), POLLIN, 0}, {termination.Descriptor(), POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0 && errno != EINTR) return -1;
            if (pty::TerminationSignals::Received() != 0) {
                stopped = true;
                return 0;
            }
            if (watched[0].revents == 0) continue;
            const ssize_t count = ::read(::fileno(file), buffer.data() + at, buffer.size() - at);
            if (count >= 0 || errno != EINTR) return count;
        }
    };
    // The first four bytes tell a capture from a log.
    ssize_t got = 0;
    for (ssize_t count = 1; got < 4 && count > 0;) {
        count = read_more(static_cast<std::size_t>(got));
        got = count < 0 ? count : got + count;
    }
    const bool capture_file = got >= 4 && buffer[0] == 0x0A && buffer[1] == 0x0D && buffer[2] == 0x0D && buffer[3] == 0x0A;
    capture::PcapngReader capture_reader;
    capture::LogReader log_reader;
    std::optional<capture::LogEntry> previous;
    capture::WallMicros log_time = 0;
    std::string failure;
    for (bool more = true; more && failure.empty() && !output.Ended();) {
        if (got <= 0) {
            more = false;
            if (got < 0) {
                failure = std::string("cannot read ") + name + ": " + std::strerror(errno);
                break;
            }
            if (stopped) break;
            capture_reader.End();
            log_reader.End();
        } else if (capture_file) {
            capture_reader.Append(std::span(buffer.data(), static_cast<std::size_t>(got)));
        } else {
            log_reader.Append(std::string_view(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(got)));
        }
        if (capture_file) {
            for (auto step = capture_reader.Next(); step != capture::PcapngReader::Step::kNeedMore;
                 step = capture_reader.Next()) {
                if (step == capture::PcapngReader::Step::kError) failure = name + ": " + capture_reader.error();
                if (step != capture::PcapngReader::Step::kPacket) break;
                count(capture_reader.packet().time, std::nullopt, capture_reader.packet().bytes);
            }
        } else {
            for (auto step = log_reader.Next(); step != capture::LogReader::Step::kNeedMore; step = log_reader.Next()) {
                if (step == capture::LogReader::Step::kError) {
                    failure = name + " line " + std::to_string(log_reader.error().line) + ": " +
                              log_reader.error().reason;
                }
                if (step != capture::LogReader::Step::kEntry) break;
                const capture::LogEntry& entry = log_reader.entry();
                // Stamps that count from the first line or the one before
                // give the same spacing; the line's times follow it.
                log_time = previous ? log_time + capture::SpacingAfter(&*previous, entry)
                                    : (entry.stamp.kind == capture::ParsedStamp::Kind::kDelta ? 0 : entry.stamp.micros);
                previous = entry;
                count(log_time, entry.kind, entry.bytes);
            }
        }
        if (more) got = read_more(0);
    }
    if (!from_input) std::fclose(file);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failure.c_str());
        return kExitInputFailed;
    }
    if (statistics) printer.PrintEnd(*statistics, start, latest);
    return kExitDone;
}

int ReadLine(const StatOptions& options)
{
    TerminationNotifier termination;
    LineOutput output;
    Printer printer(options, output);
    LineSession session(kProgram, termination);
    if (const auto failure = session.Start(options.line)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failure->c_str());
        return kExitLine;
    }
    const capture::WallMicros start = ToolClockNow();
    capture::LineStatistics statistics(IntervalMicros(options), start);
    std::string line_failure;
    session.OnEvent([&](const capture::LineEvent& event) {
        if (event.transmitted || !options.filter.Passes(event)) return;
        if (event.kind != capture::ChunkKind::kFrame || !event.packet) {
            statistics.AddRejected(event.time, event.kind, event.bytes.size());
            return;
        }
        const PacketRecord& packet = *event.packet;
        const auto source = static_cast<std::uint16_t>(packet.SAD & 0xFFFF);
        const auto destination = static_cast<std::uint16_t>(packet.DAD & 0xFFFF);
        statistics.AddFrame(event.time, source, destination, packet.ACK, event.bytes.size());
    });
    session.OnLineEnded([&](const std::string& reason) { line_failure = reason; });

    // Quiet intervals end on the clock too.
    QTimer tick;
    tick.setInterval(kTickMs);
    QObject::connect(&tick, &QTimer::timeout, [&] { printer.PrintEnded(statistics, start, ToolClockNow()); });
    tick.start();
    std::optional<int> deadline_ms;
    if (options.duration_seconds) deadline_ms = static_cast<int>(*options.duration_seconds * 1000);
    session.RunUntil([&] { return output.Ended(); }, deadline_ms);
    if (!output.Ended()) session.FlushReceived();
    printer.PrintEnd(statistics, start, ToolClockNow());
    if (!line_failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, line_failure.c_str());
        return kExitLine;
    }
    return kExitDone;
}

int Stat(const StatOptions& options) { return options.read.empty() ? ReadLine(options) : ReadFile(options); }

}  // namespace

int main(int argc, char** argv) { return RunTool(kProgram, argc, argv, ParseStatOptions, Usage(), Stat); }
