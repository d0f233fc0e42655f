// What a line is doing, counted by interval and over a whole run: frames,
// bytes and the load on the line, rejected chunks by reason, and per station
// pair (SAD -> DAD) the frames and the answer times. Plain C++ on time
// stamps and chunk kinds, fed by telk-stat from a line, a log or a capture.
//
// The answer to a request is the next frame from its DAD back to its SAD; a
// request is a frame that asks for an answer (ACK 1) and is not broadcast.
// A second request on the same pair before the answer replaces the first,
// which stays unanswered. The answer time counts for the request's pair and
// for the interval the answer came in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec.h"
#include "frame_scanner.h"
#include "time_stamp.h"

namespace telk::capture {

// 9600 bit/s, each byte with its start and stop bit.
inline constexpr double kLineBytesPerSecond = 9600.0 / 10.0;

// Source and destination address of a frame.
using StationPair = std::pair<std::uint16_t, std::uint16_t>;

struct AnswerTimes {
    std::size_t count = 0;
    // Nearest rank: the smallest time that at least half (99 in 100) of the
    // answers do not exceed. Microseconds; 0 without answers.
    WallMicros median = 0;
    WallMicros p99 = 0;
    WallMicros worst = 0;
};

// Nearest-rank figures of times in any order.
AnswerTimes AnswerTimesOf(std::vector<WallMicros> times);

struct PairFigures {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    std::uint64_t requests = 0;
    AnswerTimes answers;
};

struct StatisticsFigures {
    // Line times in microseconds: [begin, end).
    WallMicros begin = 0;
    WallMicros end = 0;
    std::uint64_t frames = 0;
    // Every byte on the line: frames and rejected chunks.
    std::uint64_t bytes = 0;
    std::map<ChunkKind, std::uint64_t> rejected;
    std::map<StationPair, PairFigures> pairs;

    double Seconds() const { return static_cast<double>(end - begin) / 1e6; }
    double FramesPerSecond() const;
    double BytesPerSecond() const;
    // The share of the line's 9600 bit/s in use, 0..1 (more when bytes came
    // faster than the line carries them, as a replayed log can).
    double Load() const;
    std::uint64_t RejectedChunks() const;
};

class LineStatistics {
public:
    // interval: microseconds, above 0; start: the time the first interval begins.
    LineStatistics(WallMicros interval, WallMicros start);

    // ack: the frame's ACK field. Times before the start count for the first
    // interval, times that go back for the current one.
    void AddFrame(WallMicros time, std::uint16_t source, std::uint16_t destination, std::uint8_t ack,
                  std::size_t bytes);
    void AddRejected(WallMicros time, ChunkKind kind, std::size_t bytes);

    // The intervals that ended by now, oldest first, quiet ones included.
    std::vector<StatisticsFigures> TakeEnded(WallMicros now);
    // The interval in progress, cut at now (at least at its beginning).
    StatisticsFigures TakeCurrent(WallMicros now);
    // Everything since the start up to now.
    StatisticsFigures Summary(WallMicros now) const;

private:
    struct Counts {
        StatisticsFigures figures;
        std::map<StationPair, std::vector<WallMicros>> answer_times;
    };
    void Reach(WallMicros time);
    static void Count(Counts& counts, const StationPair& pair, std::size_t bytes, bool request,
                      std::optional<WallMicros> answer_time);
    static StatisticsFigures Finish(const Counts& counts, WallMicros end);

    WallMicros interval_;
    WallMicros start_;
    WallMicros current_begin_;
    WallMicros latest_;
    Counts current_;
    Counts total_;
    std::vector<StatisticsFigures> ended_;
    // Requests waiting for their answer, by their pair, with their time.
    std::map<StationPair, WallMicros> waiting_;
};

// The frame in the bytes of one chunk as it came from the line (with or
// without its opening delimiter); nothing when they hold no valid frame.
std::optional<Packet> FrameIn(std::span<const std::uint8_t> bytes);

// The lines telk-stat prints for figures, times in seconds since start:
//   (0.000-1.000) frames 12 12.0/s bytes 345 345.0/s load 35.9% rejected 2 (bad-check 2)
//   (0.000-1.000) pair 1 -> 4 frames 6 requests 6 answers 6 median 12.345 ms p99 15.000 ms worst 15.000 ms
// A summary's lines start with "summary ".
std::vector<std::string> StatisticsText(const StatisticsFigures& figures, WallMicros start, bool summary);
// The same as one JSON object, times in seconds.
std::string StatisticsJson(const StatisticsFigures& figures, WallMicros start, bool summary);

}  // namespace telk::capture
