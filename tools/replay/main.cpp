// telk-replay: the frames of a telk-dump log back onto the line, byte for
// byte, with their original spacing; the whole log is checked before the
// first byte goes out.
#include <QElapsedTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "line_session.h"
#include "log_format.h"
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
    std::string file;
};

std::string Usage()
{
    return std::string("Usage: telk-replay [--device PATH | --demo | --demo=avr] [OPTIONS] FILE\n"
                       "       telk-replay --list-ports | --help | --version\n"
                       "\n"
                       "Writes the chunks of a telk-dump log (telk-dump -l FILE) onto the line as they\n"
                       "were logged, rejected bytes included, with the spacing their time stamps give.\n"
                       "The whole file is checked first: a malformed line is reported with its number\n"
                       "and nothing is sent.\n"
                       "\n") +
           LineOptionsHelp() + FilterOptionsHelp() +
           "  --speed X        play X times as fast (default 1; 0.5 is half as fast)\n"
           "  --fast           no spacing: each chunk as soon as the one before is written\n"
           "  --loop N         play the log N times (default 1; 0: until stopped)\n"
           "  --help           show this text and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "Filters select frames; rejected chunks, which have no fields, are always played.\n"
           "Exit status: 0 played, or stopped by a signal; 1 the log cannot be read or is\n"
           "malformed; 2 a bad command line; 4 the library or the line failed.\n";
}

ReplayOptions ParseReplayOptions(std::vector<std::string> arguments, ToolCommandLine& told)
{
    using namespace command_line;
    enum Id { kSpeed, kLoop };
    ReplayOptions options;
    Reader reader(std::move(arguments), {{.name = "--fast", .flag = &options.fast},
                                         {.id = kSpeed, .name = "--speed", .takes = Takes::kValue, .what = "a factor"},
                                         {.id = kLoop, .name = "--loop", .takes = Takes::kValue, .what = "a count"}});
    AddToolOptions(reader, told, options.line, &options.filter);
    std::vector<std::string> positional;
    while (const auto item = reader.Next()) {
        if (ApplyToolOption(*item, options.line, &options.filter, reader)) continue;
        std::string failure;
        if (item->id == kSpeed) {
            options.speed = ReadAboveZero("--speed", *item->value, 1e6, "a factor", failure).value_or(1.0);
        } else if (item->id == kLoop) {
            options.loops = ReadNumber("--loop", *item->value, 0, 1LL << 40, failure).value_or(0);
        } else {
            positional.push_back(*item->value);
        }
        reader.Fail(failure);
    }
    EndToolOptions(reader, told, options.line);
    std::string& failure = told.error;
    if (failure.empty() && !told.common.help && !told.common.version && !told.list_ports) {
        if (positional.empty()) failure = Missing("FILE");
        if (positional.size() > 1) failure = UnexpectedArgument(positional[1]);
        if (failure.empty()) options.file = positional[0];
    }
    return options;
}

// The log cannot be read, is malformed, or tags as a frame what is none.
constexpr int kExitBadLog = 1;

std::optional<std::string> ReadWholeFile(const std::string& path, std::string& failure)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        failure = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct PlannedChunk {
    std::vector<std::uint8_t> bytes;
    capture::WallMicros after = 0;  // since the chunk before
};

// The log's frames decoded by the library, so that a line tagged as a frame
// that is none is found before anything is sent, and filters see the
// frames' fields. Feeding the chunks in order is feeding the line as logged.
std::optional<std::vector<PlannedChunk>> Plan(const capture::ParsedLog& log, const ReplayOptions& options,
                                               PacketLibrary& library, std::string& failure)
{
    std::vector<PlannedChunk> plan;
    const std::vector<capture::WallMicros> spacing = capture::EntrySpacing(log.entries);
    capture::WallMicros skipped = 0;
    for (std::size_t i = 0; i < log.entries.size(); ++i) {
        const capture::LogEntry& entry = log.entries[i];
        bool completed = false;
        for (const std::uint8_t byte : entry.bytes) completed = library.RXByteIn(byte) != 0;
        PacketRecord packet{};
        const bool decoded = completed && library.GetSPYData(packet) != 0;
        while (library.GetSPYData(packet) != 0 || library.GetRXData(packet) != 0) {
        }
        if (entry.kind == capture::ChunkKind::Frame && !decoded) {
            failure = options.file + ":" + std::to_string(entry.line) + ": tagged as a frame, but its bytes are no valid frame";
            return std::nullopt;
        }
        skipped += spacing[i];
        if (decoded && entry.kind == capture::ChunkKind::Frame &&
            !options.filter.Matches(static_cast<unsigned>(packet.SAD) & 0xFFFFU,
                                    static_cast<unsigned>(packet.DAD) & 0xFFFFU, packet.CMD)) {
            continue;
        }
        plan.push_back(PlannedChunk{entry.bytes, skipped});
        skipped = 0;
    }
    return plan;
}

int Replay(const ReplayOptions& options)
{
    std::string failure;
    const auto text = ReadWholeFile(options.file, failure);
    if (!text) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failure.c_str());
        return kExitBadLog;
    }
    const capture::ParsedLog log = capture::ParseLog(*text);
    if (log.error) {
        std::fprintf(stderr, "%s: %s:%d: %s\n", kProgram, options.file.c_str(), log.error->line,
                     log.error->reason.c_str());
        return kExitBadLog;
    }

    TerminationNotifier termination;
    LineSession session(kProgram, termination);
    // The log is checked, by the library, before the line is opened.
    if (const auto library_failure = session.BindLibrary()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, library_failure->c_str());
        return kExitLine;
    }
    const auto plan = Plan(log, options, session.DirectLibrary(), failure);
    if (!plan) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failure.c_str());
        return kExitBadLog;
    }
    if (const auto start_failure = session.Start(options.line)) {
        std::fprintf(stderr, "%s: %s\n", kProgram, start_failure->c_str());
        return kExitLine;
    }
    std::string line_failure;
    session.OnLineEnded([&](const std::string& reason) { line_failure = reason; });

    for (long long loop = 0; options.loops == 0 || loop < options.loops; ++loop) {
        QElapsedTimer clock;
        clock.start();
        double due_ms = 0;
        for (const PlannedChunk& chunk : *plan) {
            if (!options.fast) {
                due_ms += static_cast<double>(chunk.after) / 1000.0 / options.speed;
                const auto left = static_cast<long long>(due_ms) - clock.elapsed();
                if (left > 0) session.RunUntil([] { return false; }, static_cast<int>(left));
            }
            if (session.Ending()) break;
            if (!session.LineOpen()) {
                if (!options.line.reconnect || !session.RunUntil([&] { return session.LineOpen(); })) break;
            }
            const FrameOutcome outcome = session.WriteBytes(chunk.bytes);
            if (outcome.result != FrameOutcome::Result::Sent && outcome.result != FrameOutcome::Result::Abandoned &&
                !options.line.reconnect) {
                std::fprintf(stderr, "%s: not written in full: %d of %d bytes\n", kProgram, outcome.written,
                             outcome.length);
                return kExitLine;
            }
        }
        if (session.Ending()) break;
    }
    if (!line_failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, line_failure.c_str());
        return kExitLine;
    }
    return kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return RunTool(kProgram, argc, argv, ParseReplayOptions, Usage(), Replay); }
