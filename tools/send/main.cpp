// telk-send: one packet onto the line, or a question and its answer, with
// exit statuses a script can branch on; the register rows' read and write
// as shortcuts, and a simple poll.
#include <QElapsedTimer>

#include <csignal>

#include <algorithm>
#include <map>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dump_format.h"
#include "line_output.h"
#include "line_session.h"
#include "station_requests.h"
#include "time_stamp.h"
#include "tool_options.h"

namespace {

using namespace telk;
using namespace telk::tools;

constexpr const char* kProgram = "telk-send";
constexpr int kExitNegative = 1;
// SIGINT, SIGTERM or SIGHUP came before the work was done, whatever it was
// doing: opening the line, writing, waiting for the answer, between rounds.
constexpr int kExitStopped = 5;
constexpr int kRows = 4;
constexpr int kRowValues = 4;
constexpr std::uint8_t kCrcChecked = 4;
constexpr std::uint8_t kAnswerWanted = 1;
constexpr double kDefaultWaitSeconds = 2.0;
constexpr int kLineReasonWaitMs = 200;

struct SendOptions {
    LineOptions line;
    long long from = 1;
    long long ack = kAnswerWanted;
    std::optional<double> wait_seconds;
    long long repeat = 1;
    long long interval_ms = 1000;
    capture::TimeMode time = capture::TimeMode::kAbsolute;
    bool json = false;
    std::optional<int> read_row;
    std::optional<int> write_row;
    long long destination = 0;
    long long command = 0;
    std::vector<std::uint8_t> data;
};

std::string Usage()
{
    return std::string("Usage: telk-send [--device PATH | --demo | --demo=avr] [OPTIONS] DAD CMD [DATA...]\n"
                       "       telk-send [...] --read-row R DAD\n"
                       "       telk-send [...] --write-row R V1 V2 V3 V4 DAD\n"
                       "       telk-send --list-ports | --help | --version\n"
                       "\n"
                       "Sends one packet with EDM 4 to station DAD: CMD 0..255 and up to 512 data bytes,\n"
                       "each number in decimal or 0x hex. With --wait it waits for the answer from DAD\n"
                       "and prints it as telk-dump does.\n"
                       "\n") +
           LineOptionsHelp() +
           "  --from SAD       the station's own address, the packet's SAD (default 1)\n"
           "  --ack N          the packet's ACK field (default 1: please answer)\n"
           "  --wait[=SECONDS] wait for the answer, 2 seconds unless SECONDS says otherwise\n"
           "  --read-row R     read register row R (0..3) of DAD and print its four values\n"
           "  --write-row R V1 V2 V3 V4\n"
           "                   write the four values to row R of DAD and print the row as\n"
           "                   the node answers it\n"
           "  --repeat N       send N times (0: until stopped), each time waiting as asked\n"
           "  --interval MS    milliseconds from one send to the next (default 1000)\n"
           "  --time=MODE, -t MODE\n"
           "                   time stamps of the answer line, as telk-dump's: a, A, d or z\n"
           "  --json           print the answer as a JSON line\n"
           "  --help           show this text and exit\n"
           "  --version        show the version and exit\n"
           "\n"
           "Exit status: 0 sent, or answered with ACK 0; 1 answered with a NAK or another\n"
           "ACK; 2 a refused argument (nothing is sent); 3 no answer in time; 4 the library\n"
           "or the line failed; 5 ended by SIGINT, SIGTERM or SIGHUP before it was done.\n"
           "With --repeat the first round that fails ends the program with its status.\n";
}

SendOptions ParseSendOptions(std::vector<std::string> arguments, ToolCommandLine& told)
{
    using namespace command_line;
    enum Id { kWait, kFrom, kAck, kRepeat, kInterval, kTime, kReadRow, kWriteRow };
    constexpr std::string_view kWriteRowNeeds = "a row and four values";
    SendOptions options;
    const auto value = [](int id, std::string_view name, std::string_view what) {
        return Option{.id = id, .name = name, .takes = Takes::kValue, .what = what};
    };
    Reader reader(
        std::move(arguments),
        {{.name = "--json", .flag = &options.json},
         {.id = kWait, .name = "--wait", .takes = Takes::kOptionalValue},
         value(kFrom, "--from", "an address"),
         value(kAck, "--ack", "a value 0..255"),
         value(kRepeat, "--repeat", "a count"),
         value(kInterval, "--interval", "milliseconds"),
         {.id = kTime, .name = "--time", .short_name = 't', .takes = Takes::kValue, .what = "a mode: a, A, d or z"},
         value(kReadRow, "--read-row", "a row 0..3"),
         value(kWriteRow, "--write-row", kWriteRowNeeds)});
    AddToolOptions(reader, told, options.line, nullptr);
    // The plain numbers: where each goes and its range.
    struct Number {
        long long* place;
        long long low;
        long long high;
    };
    const std::map<int, Number> numbers = {{kFrom, {&options.from, 0, 65534}},
                                           {kAck, {&options.ack, 0, 255}},
                                           {kRepeat, {&options.repeat, 0, 1LL << 40}},
                                           {kInterval, {&options.interval_ms, 0, 86'400'000}}};
    std::vector<std::string> positional;
    while (const auto item = reader.Next()) {
        if (ApplyToolOption(*item, options.line, nullptr, reader)) continue;
        std::string failure;
        const std::string text = item->value.value_or("");
        if (const auto number = numbers.find(item->id); number != numbers.end()) {
            const Number& field = number->second;
            *field.place = ReadNumber(item->name, text, field.low, field.high, failure).value_or(0);
        } else if (item->id == kWait) {
            options.wait_seconds =
                item->value ? ReadAboveZero("--wait", text, 1e6, "a number of seconds", failure) : kDefaultWaitSeconds;
        } else if (item->id == kTime) {
            const auto mode = capture::TimeModeFromName(text);
            options.time = mode.value_or(options.time);
            if (!mode) failure = NotAllowed("--time", text, "a, A, d or z");
        } else if (item->id == kReadRow) {
            options.read_row = static_cast<int>(ReadNumber("--read-row", text, 0, kRows - 1, failure).value_or(0));
        } else if (item->id == kWriteRow) {
            options.write_row = static_cast<int>(ReadNumber("--write-row", text, 0, kRows - 1, failure).value_or(0));
            for (int i = 1; i <= kRowValues && failure.empty(); ++i) {
                const auto row_value = reader.TakeArgument();
                if (!row_value) failure = NeedsValue("--write-row", kWriteRowNeeds);
                const std::string what = "--write-row value " + std::to_string(i);
                if (row_value) {
                    options.data.push_back(
                        static_cast<std::uint8_t>(ReadNumber(what, *row_value, 0, 255, failure).value_or(0)));
                }
            }
        } else {
            positional.push_back(text);
        }
        reader.Fail(failure);
    }
    EndToolOptions(reader, told, options.line);
    if (!told.error.empty() || told.common.help || told.common.version || told.list_ports) return options;
    std::string& failure = told.error;
    if (failure.empty() && options.read_row && options.write_row) failure = NotTogether("--read-row", "--write-row");
    const bool row = options.read_row || options.write_row;
    if (failure.empty() && positional.empty()) failure = command_line::Missing("DAD");
    if (failure.empty()) options.destination = ReadNumber("DAD", positional[0], 0, 65535, failure).value_or(0);
    if (failure.empty() && row) {
        if (positional.size() > 1) failure = command_line::UnexpectedArgument(positional[1]);
        options.command = 1;
        const int row_command = options.read_row ? kReadRowCommand + *options.read_row : kWriteRowCommand + *options.write_row;
        std::vector<std::uint8_t> data{static_cast<std::uint8_t>(row_command)};
        if (options.write_row) {
            data.insert(data.end(), options.data.begin(), options.data.end());
        } else {
            data.resize(1 + kRowValues, 0);
        }
        options.data = data;
        if (!options.wait_seconds) options.wait_seconds = kDefaultWaitSeconds;
    } else if (failure.empty()) {
        if (positional.size() < 2) failure = command_line::Missing("CMD");
        if (failure.empty()) options.command = ReadNumber("CMD", positional[1], 0, 255, failure).value_or(0);
        if (failure.empty() && positional.size() - 2 > TELK_MAX_DATA_BYTES) {
            failure = std::to_string(positional.size() - 2) + " data bytes are more than a packet holds (512)";
        }
        for (std::size_t i = 2; i < positional.size() && failure.empty(); ++i) {
            const std::string what = "data byte " + std::to_string(i - 1);
            options.data.push_back(static_cast<std::uint8_t>(ReadNumber(what, positional[i], 0, 255, failure).value_or(0)));
        }
    }
    return options;
}

bool IsAnswer(const SendOptions& options, const capture::LineEvent& event)
{
    if (event.transmitted || event.kind != capture::ChunkKind::kFrame || !event.packet) return false;
    const PacketRecord& packet = *event.packet;
    // An answer comes back from DAD to this station with the request's CMD
    // and, in DB(1), the request's first data byte.
    if ((static_cast<unsigned>(packet.SAD) & 0xFFFFU) != options.destination ||
        (static_cast<unsigned>(packet.DAD) & 0xFFFFU) != options.from || packet.CMD != options.command ||
        packet.ACK == kAnswerWanted) {
        return false;
    }
    return options.data.empty() || (packet.NDB >= 1 && packet.DB[0] == options.data[0]);
}

std::string RowValues(const PacketRecord& packet)
{
    std::string text;
    for (int i = 1; i <= kRowValues; ++i) {
        if (i > 1) text += ' ';
        text += std::to_string(i < packet.NDB ? packet.DB[i] : 0);
    }
    return text;
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

// Ends a round that a termination signal cut short, saying where it was.
int Stopped(const std::string& where)
{
    std::fprintf(stderr, "%s: stopped by %s %s\n", kProgram, SignalName(TerminationNotifier::Received()),
                 where.c_str());
    return kExitStopped;
}

// How the line ended, said once: by the round that saw it, or at the end.
struct LineEnd {
    std::string reason;
    bool said = false;
};

// One send and, when asked, its answer; the exit status it calls for.
int SendRound(const SendOptions& options, LineSession& session, LineOutput& output, capture::TimeStamper& stamper,
              std::optional<capture::LineEvent>& answer, LineEnd& line_end)
{
    if (!session.LineOpen()) {
        if (!options.line.reconnect) {
            std::fprintf(stderr, "%s: not sent: the line is closed\n", kProgram);
            return kExitLine;
        }
        const bool opened = session.RunUntil([&] { return session.LineOpen(); });
        if (TerminationNotifier::Received() != 0) return Stopped("before the line opened");
        if (!opened) return kExitLine;
    }
    TxRequest request{};
    request.DAD = static_cast<std::int32_t>(options.destination);
    request.NDB = static_cast<std::int16_t>(options.data.size());
    std::copy(options.data.begin(), options.data.end(), request.DB);
    request.EDM = kCrcChecked;
    request.ACK = static_cast<std::uint8_t>(options.ack);
    request.CMD = static_cast<std::uint8_t>(options.command);
    answer.reset();
    if (session.Library().SendData(request) == 0) {
        std::fprintf(stderr, "%s: the library refused the packet\n", kProgram);
        return kExitLine;
    }
    const auto outcome = session.WriteQueuedFrames();
    const bool sent = outcome && outcome->result == FrameOutcome::Result::kSent;
    const std::string counted =
        outcome ? std::to_string(outcome->written) + " of " + std::to_string(outcome->length) + " bytes written" : "";
    if (!sent && TerminationNotifier::Received() != 0) {
        return Stopped(counted.empty() ? "while sending" : "while sending: " + counted);
    }
    if (!sent) {
        // The line's own words for why it took no more; a network line
        // tells them on its next turn of the loop.
        session.RunUntil([&] { return !line_end.reason.empty(); }, kLineReasonWaitMs);
        std::string reason = line_end.reason;
        if (reason.empty()) reason = session.UnsentReason();
        line_end.said = true;
        std::fprintf(stderr, "%s: not sent in full: %s: %s\n", kProgram,
                     counted.empty() ? "nothing written" : counted.c_str(), reason.c_str());
        return kExitLine;
    }
    if (!options.wait_seconds) return kExitDone;
    const int wait_ms = static_cast<int>(*options.wait_seconds * 1000);
    if (!session.RunUntil([&] { return answer.has_value(); }, wait_ms)) {
        if (TerminationNotifier::Received() != 0) {
            return Stopped("before the answer from " + std::to_string(options.destination) + " came");
        }
        if (session.Ending()) return kExitLine;
        std::fprintf(stderr, "%s: no answer from %lld within %g s\n", kProgram, options.destination,
                     *options.wait_seconds);
        return kExitTimeUp;
    }
    const capture::Stamp stamp = stamper.Next(answer->time);
    const PacketRecord& packet = *answer->packet;
    const bool row = options.read_row || options.write_row;
    const std::string line = options.json ? capture::JsonLine(*answer, stamp) : capture::TextLine(*answer, stamp);
    if (packet.ACK != 0) {
        if (row) {
            std::fprintf(stderr, "%s: station %lld did not do it: %s\n", kProgram, options.destination, line.c_str());
        } else {
            output.WriteLine(line);
        }
        return kExitNegative;
    }
    output.WriteLine(row && !options.json ? RowValues(packet) : line);
    return kExitDone;
}

int Send(const SendOptions& options)
{
    TerminationNotifier termination;
    LineOutput output;
    LineSession session(kProgram, termination);
    const auto failure = session.Start(options.line);
    if (termination.Received() != 0) return Stopped("before the line opened");
    if (failure) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failure->c_str());
        return kExitLine;
    }
    LineEnd line_end;
    session.OnLineEnded([&](const std::string& reason) { line_end.reason = reason; });
    session.Library().SetMyAddress(static_cast<std::int16_t>(options.from));

    std::optional<capture::LineEvent> answer;
    session.OnEvent([&](const capture::LineEvent& event) {
        if (!answer && IsAnswer(options, event)) answer = event;
    });
    capture::TimeStamper stamper(options.time);
    int status = kExitDone;
    for (long long round = 0; options.repeat == 0 || round < options.repeat; ++round) {
        QElapsedTimer started;
        started.start();
        status = SendRound(options, session, output, stamper, answer, line_end);
        if (status != kExitDone) break;
        const bool last = options.repeat != 0 && round + 1 >= options.repeat;
        if (last) break;
        const long long left = options.interval_ms - started.elapsed();
        session.RunUntil([] { return false; }, static_cast<int>(std::max(0LL, left)));
        if (termination.Received() != 0) return Stopped("between rounds");
        if (session.Ending()) break;
    }
    if (!line_end.reason.empty() && !line_end.said) {
        std::fprintf(stderr, "%s: %s\n", kProgram, line_end.reason.c_str());
        return kExitLine;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) { return RunTool(kProgram, argc, argv, ParseSendOptions, Usage(), Send); }
