// telk-replay: the frames of a telk-dump log back onto the line, byte for
// byte, with their original spacing. A file is read twice, checked whole
// and then played; standard input is played as it arrives, each line
// checked before its bytes go out. One line at a time is held either way.
#include <QElapsedTimer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <algorithm>
#include <cstdint>

#include "codec.h"
#include "dump_format.h"
#include "line_output.h"
#include "line_session.h"
#include "log_format.h"
#include "time_stamp.h"
#include "tool_clock.h"
#include "tool_options.h"

namespace {

using namespace telk;
using namespace telk::tools;

constexpr const char* kProgram = "telk-replay";

struct ReplayOptions {
    LineOptions line;
    PacketFilter filter;
    double speed = 1.0;
    bool fast = false;
    long long loops = 1;
    bool verbose = false;
    std::optional<long long> count;         // frames played, then stop
    std::optional<double> max_gap_seconds;  // longer gaps on the line are cut to this
    std::string file;  // empty or "-": standard input
};

bool FromStandardInput(const ReplayOptions& options) { return options.file.empty() || options.file == "-"; }

std::string Usage()
{
    return std::string("Usage: telk-replay [--device PATH | --demo | --demo=avr] [OPTIONS] [FILE | -]\n"
                       "       telk-replay --list-ports | --help | --version\n"
                       "\n"
                       "Writes the chunks of a telk-dump log (telk-dump -l FILE) onto the line as they\n"
                       "were logged, rejected bytes included, with the spacing their time stamps give.\n"
                       "A FILE is checked whole first: a malformed line is reported with its number\n"
                       "and nothing is sent. A last line cut short (the writer stopped inside it) is\n"
                       "left out, and said so. Without FILE, or with -, the log is read from standard\n"
                       "input and played as it arrives, each line checked before its bytes go out: a\n"
                       "malformed one stops the replay there. Memory stays the same whatever the size\n"
                       "of the log.\n"
                       "\n") +
           LineOptionsHelp() + FilterOptionsHelp() +
           "  --speed X        play X times as fast (default 1; 0.5 is half as fast)\n"
           "  --fast           no spacing: each chunk as soon as the one before is written\n"
           "  --loop N         play the log N times (default 1; 0: until stopped); a FILE only\n"
           "  --max-gap=SECONDS\n"
           "                   a gap longer than SECONDS (after --speed) is played as SECONDS\n"
           "  --count=N, -n N  stop after N frames played (rejected chunks are not counted)\n"
           "  --verbose, -v    print each chunk as it goes out, in telk-dump's format\n"
           "  --help           show this text and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "Filters select frames; rejected chunks, which have no fields, are played unless\n"
           "--no-rejected.\n"
           "Exit status: 0 played (a cut last line left out), or stopped by a signal; 1 the\n"
           "log cannot be read or is malformed; 2 a bad command line; 4 the library or the\n"
           "line failed.\n";
}

ReplayOptions ParseReplayOptions(std::vector<std::string> arguments, ToolCommandLine& told)
{
    using namespace command_line;
    enum Id { kSpeed, kLoop, kCount, kMaxGap };
    ReplayOptions options;
    Reader reader(
        std::move(arguments),
        {{.name = "--fast", .flag = &options.fast},
         {.name = "--verbose", .short_name = 'v', .flag = &options.verbose},
         {.id = kSpeed, .name = "--speed", .takes = Takes::kValue, .what = "a factor"},
         {.id = kLoop, .name = "--loop", .takes = Takes::kValue, .what = "a count"},
         {.id = kCount, .name = "--count", .short_name = 'n', .takes = Takes::kValue, .what = "a number of frames"},
         {.id = kMaxGap, .name = "--max-gap", .takes = Takes::kValue, .what = "a number of seconds"}});
    AddToolOptions(reader, told, options.line, &options.filter);
    std::vector<std::string> positional;
    while (const auto item = reader.Next()) {
        if (ApplyToolOption(*item, options.line, &options.filter, reader)) continue;
        std::string failure;
        if (item->id == kSpeed) {
            options.speed = ReadAboveZero("--speed", *item->value, 1e6, "a factor", failure).value_or(1.0);
        } else if (item->id == kLoop) {
            options.loops = ReadNumber("--loop", *item->value, 0, 1LL << 40, failure).value_or(0);
        } else if (item->id == kCount) {
            options.count = ReadNumber("--count", *item->value, 1, 1LL << 40, failure);
        } else if (item->id == kMaxGap) {
            options.max_gap_seconds = ReadAboveZero("--max-gap", *item->value, 1e6, "a number of seconds", failure);
        } else {
            positional.push_back(*item->value);
        }
        reader.Fail(failure);
    }
    EndToolOptions(reader, told, options.line);
    std::string& failure = told.error;
    if (failure.empty() && !told.common.help && !told.common.version && !told.list_ports) {
        if (positional.size() > 1) failure = UnexpectedArgument(positional[1]);
        if (failure.empty() && !positional.empty()) options.file = positional[0];
        // A pipe is read once.
        if (failure.empty() && FromStandardInput(options) && options.loops != 1) {
            failure = "--loop needs a FILE: standard input is played once";
        }
    }
    return options;
}

// The log cannot be read, is malformed, or tags as a frame what is none.
constexpr int kExitBadLog = 1;
constexpr const char* kStandardInputName = "standard input";
constexpr std::size_t kReadChunk = 65536;

// Where the log's text comes from: a file, read from its start for each
// pass, or standard input as it arrives. Reads never wait in a blocking
// call: standard input is read once the loop says it is readable, so that
// a signal ends the program while no line comes.
class LogInput {
public:
    explicit LogInput(const ReplayOptions& options)
        : path_(options.file), name_(FromStandardInput(options) ? kStandardInputName : options.file)
    {
    }
    ~LogInput() { Close(); }
    LogInput(const LogInput&) = delete;
    LogInput& operator=(const LogInput&) = delete;

    const std::string& Name() const { return name_; }

    bool Open(std::string& failure)
    {
        Close();
        if (name_ == kStandardInputName) {
            fd_ = STDIN_FILENO;
            return true;
        }
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) failure = "cannot read " + path_ + ": " + std::strerror(errno);
        return fd_ >= 0;
    }

    // Hands the next text to reader, or ends it; waits through session
    // (when given) for standard input. False with failure set on an error.
    bool Feed(capture::LogReader& reader, LineSession* session, std::string& failure)
    {
        if (session != nullptr && fd_ == STDIN_FILENO && !Readable()) {
            QSocketNotifier notifier(fd_, QSocketNotifier::Read);
            bool ready = false;
            QObject::connect(&notifier, &QSocketNotifier::activated, [&] { ready = true; });
            // Not ready: a signal came or the line went; the caller sees which.
            if (!session->RunUntil([&] { return ready; })) return true;
        }
        char buffer[kReadChunk];
        ssize_t got = -1;
        do {
            got = ::read(fd_, buffer, sizeof buffer);
        } while (got < 0 && errno == EINTR && TerminationNotifier::Received() == 0);
        if (got < 0) {
            if (errno == EINTR) return true;
            failure = "cannot read " + name_ + ": " + std::strerror(errno);
            return false;
        }
        if (got == 0) reader.End();
        reader.Append(std::string_view(buffer, static_cast<std::size_t>(got)));
        return true;
    }

private:
    bool Readable() const
    {
        pollfd probe{fd_, POLLIN, 0};
        return ::poll(&probe, 1, 0) > 0;
    }
    void Close()
    {
        if (fd_ > STDIN_FILENO) ::close(fd_);
        fd_ = -1;
    }

    std::string path_;
    std::string name_;
    int fd_ = -1;
};

// Each entry as the line would take it: the line codec (the one the packet
// library is built on) decodes the bytes in log order, so that a line
// tagged as a frame that is none is found before its bytes go out, and the
// filters see the frames' fields. The spacing of entries left out by the
// filters goes to the next one played.
class EntryCheck {
public:
    explicit EntryCheck(const PacketFilter& filter) : filter_(filter) {}

    // False with the reason when the entry is no frame though tagged as one;
    // else play tells whether it passes the filters, after the time since
    // the entry played before it.
    bool Take(const capture::LogEntry& entry, bool& play, capture::WallMicros& after, std::string& reason)
    {
        bool completed = false;
        for (const std::uint8_t byte : entry.bytes) completed = decoder_.Feed(byte);
        const bool frame = entry.kind == capture::ChunkKind::kFrame;
        if (frame && !completed) {
            reason = "tagged as a frame, but its bytes are no valid frame";
            return false;
        }
        skipped_ += capture::SpacingAfter(before_ ? &*before_ : nullptr, entry);
        before_ = entry;
        const Packet& packet = decoder_.packet();
        play = frame ? filter_.Matches(packet.source, packet.destination, packet.cmd,
                                       packet.count > 0 ? std::optional<unsigned>(packet.data[0]) : std::nullopt)
                     : filter_.rejected;
        after = skipped_;
        if (play) skipped_ = 0;
        return true;
    }

    // The frame the last entry taken decoded to, as the library hands it out.
    PacketRecord Record() const
    {
        const Packet& packet = decoder_.packet();
        PacketRecord record{};
        record.DAD = packet.destination;
        record.SAD = packet.source;
        std::copy(packet.data.begin(), packet.data.end(), record.DB);
        record.NDB = static_cast<std::int16_t>(packet.count);
        record.EDM = packet.edm;
        record.ACK = packet.ack;
        record.CMD = packet.cmd;
        return record;
    }

private:
    const PacketFilter& filter_;
    Decoder decoder_;
    std::optional<capture::LogEntry> before_;
    capture::WallMicros skipped_ = 0;
};

// What the passes share: the frames played so far against -n, and the
// lines -v prints.
struct Playing {
    LineOutput* output = nullptr;  // with -v
    capture::TimeStamper stamper{capture::TimeMode::kAbsolute};
    long long frames = 0;
};

// The line a pass stopped at, and why.
struct PassEnd {
    enum class Kind { kDone, kBadLog, kCut, kStopped, kLineFailed, kCounted };
    Kind kind = Kind::kDone;
    std::string message;
};

// One pass over the log: every line read and checked, and with play set
// written onto the line with its spacing. A last line without its end of
// line that breaks the grammar was cut by a writer that stopped inside it:
// the pass ends before it, as after the line before.
PassEnd Pass(LogInput& input, const ReplayOptions& options, LineSession* play, Playing* playing)
{
    PassEnd end;
    if (!input.Open(end.message)) return PassEnd{PassEnd::Kind::kBadLog, end.message};
    capture::LogReader reader;
    EntryCheck check(options.filter);
    QElapsedTimer clock;
    clock.start();
    double due_ms = 0;
    const auto bad = [&](int line, const std::string& reason) {
        const bool cut = reader.LastLineUnended();
        return PassEnd{cut ? PassEnd::Kind::kCut : PassEnd::Kind::kBadLog,
                       input.Name() + ":" + std::to_string(line) + ": " +
                           (cut ? "the last line was cut short (" + reason + "); the lines before it are played"
                                : reason)};
    };
    for (;;) {
        if (TerminationNotifier::Received() != 0 || (play != nullptr && play->Ending())) {
            return PassEnd{PassEnd::Kind::kStopped, {}};
        }
        const capture::LogReader::Step step = reader.Next();
        if (step == capture::LogReader::Step::kDone) return end;
        if (step == capture::LogReader::Step::kError) return bad(reader.error().line, reader.error().reason);
        if (step == capture::LogReader::Step::kNeedMore) {
            if (!input.Feed(reader, play, end.message)) return PassEnd{PassEnd::Kind::kBadLog, end.message};
            continue;
        }
        const capture::LogEntry& entry = reader.entry();
        bool passes = false;
        capture::WallMicros after = 0;
        std::string reason;
        if (!check.Take(entry, passes, after, reason)) return bad(entry.line, reason);
        if (play == nullptr || !passes) continue;
        LineSession& session = *play;
        if (!options.fast) {
            double gap_ms = static_cast<double>(after) / 1000.0 / options.speed;
            if (options.max_gap_seconds) gap_ms = std::min(gap_ms, *options.max_gap_seconds * 1000.0);
            due_ms += gap_ms;
            const auto left = static_cast<long long>(due_ms) - clock.elapsed();
            if (left > 0) session.RunUntil([] { return false; }, static_cast<int>(left));
        }
        if (session.Ending()) return PassEnd{PassEnd::Kind::kStopped, {}};
        if (!session.LineOpen()) {
            if (!options.line.reconnect || !session.RunUntil([&] { return session.LineOpen(); })) {
                return PassEnd{PassEnd::Kind::kStopped, {}};
            }
        }
        const FrameOutcome outcome = session.WriteBytes(entry.bytes);
        if (outcome.result != FrameOutcome::Result::kSent && outcome.result != FrameOutcome::Result::kAbandoned &&
            !options.line.reconnect) {
            return PassEnd{PassEnd::Kind::kLineFailed, "not written in full: " + std::to_string(outcome.written) +
                                                           " of " + std::to_string(outcome.length) + " bytes"};
        }
        const bool frame = entry.kind == capture::ChunkKind::kFrame;
        if (playing->output != nullptr) {
            capture::LineEvent event{ToolClockNow(), entry.kind, entry.bytes, std::nullopt, true};
            if (frame) event.packet = check.Record();
            if (!playing->output->WriteLine(capture::TextLine(event, playing->stamper.Next(event.time))) &&
                playing->output->Ended()) {
                return PassEnd{PassEnd::Kind::kStopped, {}};
            }
        }
        if (frame && options.count && ++playing->frames >= *options.count) return PassEnd{PassEnd::Kind::kCounted, {}};
    }
}

int Replay(const ReplayOptions& options)
{
    TerminationNotifier termination;
    LogInput input(options);
    // A file is checked whole before the line is opened; standard input
    // line by line as it comes.
    std::optional<std::string> cut;
    if (!FromStandardInput(options)) {
        const PassEnd checked = Pass(input, options, nullptr, nullptr);
        if (checked.kind == PassEnd::Kind::kStopped) return kExitDone;
        if (checked.kind == PassEnd::Kind::kBadLog) {
            std::fprintf(stderr, "%s: %s\n", kProgram, checked.message.c_str());
            return kExitBadLog;
        }
        if (checked.kind == PassEnd::Kind::kCut) std::fprintf(stderr, "%s: %s\n", kProgram, checked.message.c_str());
    }

    LineSession session(kProgram, termination);
    if (const auto start_failure = session.Start(options.line)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, start_failure->c_str());
        return kExitLine;
    }
    std::string line_failure;
    session.OnLineEnded([&](const std::string& reason) { line_failure = reason; });

    std::optional<LineOutput> output;
    Playing playing;
    if (options.verbose) playing.output = &output.emplace();
    PassEnd played;
    for (long long loop = 0; options.loops == 0 || loop < options.loops; ++loop) {
        played = Pass(input, options, &session, &playing);
        if (played.kind != PassEnd::Kind::kDone && played.kind != PassEnd::Kind::kCut) break;
        if (session.Ending()) break;
    }
    if (!line_failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, line_failure.c_str());
        return kExitLine;
    }
    switch (played.kind) {
    case PassEnd::Kind::kLineFailed:
        std::fprintf(stderr, "%s: %s\n", kProgram, played.message.c_str());
        return kExitLine;
    case PassEnd::Kind::kBadLog:
        std::fprintf(stderr, "%s: %s\n", kProgram, played.message.c_str());
        return kExitBadLog;
    case PassEnd::Kind::kCut:
        // A file's cut line was told before the line was opened.
        if (FromStandardInput(options)) std::fprintf(stderr, "%s: %s\n", kProgram, played.message.c_str());
        return kExitDone;
    case PassEnd::Kind::kDone:
    case PassEnd::Kind::kStopped:
    case PassEnd::Kind::kCounted:
        return kExitDone;
    }
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return RunTool(kProgram, argc, argv, ParseReplayOptions, Usage(), Replay); }
