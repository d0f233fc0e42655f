// Counting by interval and pairing requests with answers; see line_statistics.h.
#include "line_statistics.h"

#include <algorithm>
#include <cstdio>


namespace telk::capture {

// Adds up time-stamped frames and rejected chunks per interval and for the whole run, then words
// the figures as text or JSON. Each addition first closes the intervals its time has passed, then
// goes into both the current and the total counts. Answer times stay as raw lists until Finish
// ranks them, because medians of intervals can't be merged into one for the run; the total's lists
// therefore grow with each answer. Taking ended or current figures removes them, while a summary
// leaves the total as it is.
AnswerTimes AnswerTimesOf(std::vector<WallMicros> times)
{
    AnswerTimes answers;
    answers.count = times.size();
    if (times.empty()) return answers;
    std::sort(times.begin(), times.end());
    // Nearest rank: the ceil(p * n)-th smallest, counted from 1.
    const auto rank = [&](std::size_t per_hundred) {
        const std::size_t n = times.size();
        // Adding 99 makes the integer division round up. With 5 times, the median is (250 + 99) /
        // 100 = 3, the third smallest, and p99 is (495 + 99) / 100 = 5, the largest.
        const std::size_t position = (per_hundred * n + 99) / 100;
        return times[std::max<std::size_t>(position, 1) - 1];
    };
    answers.median = rank(50);
    answers.p99 = rank(99);
    answers.worst = times.back();
    return answers;
}

double StatisticsFigures::FramesPerSecond() const
{
    // An interval cut at its own beginning has no length; it reports 0 instead of dividing by
    // zero.
    return end > begin ? static_cast<double>(frames) / Seconds() : 0.0;
}

double StatisticsFigures::BytesPerSecond() const
{
    return end > begin ? static_cast<double>(bytes) / Seconds() : 0.0;
}

// 345 bytes in one second are 345 / 960, a load of about 0.359.
double StatisticsFigures::Load() const { return BytesPerSecond() / kLineBytesPerSecond; }

std::uint64_t StatisticsFigures::RejectedChunks() const
{
    std::uint64_t chunks = 0;
    for (const auto& [kind, count] : rejected) chunks += count;
    return chunks;
}

LineStatistics::LineStatistics(WallMicros interval, WallMicros start)
    : interval_(interval), start_(start), current_begin_(start), latest_(start)
{
    current_.figures.begin = start;
    total_.figures.begin = start;
}

void LineStatistics::Reach(WallMicros time)
{
    latest_ = std::max(latest_, time);
    // Runs once per interval passed, so quiet ones come out with zero counts. With intervals of 1
    // s from 0, a time of 3.2 s ends three, and a time of exactly 1 s already belongs to the
    // second. The interval must be above 0, or the loop would not end.
    while (latest_ >= current_begin_ + interval_) {
        ended_.push_back(Finish(current_, current_begin_ + interval_));
        current_begin_ += interval_;
        current_ = Counts{};
        current_.figures.begin = current_begin_;
    }
}

void LineStatistics::Count(Counts& counts, const StationPair& pair, std::size_t bytes, bool request,
                           std::optional<WallMicros> answer_time)
{
    counts.figures.frames += 1;
    counts.figures.bytes += bytes;
    PairFigures& figures = counts.figures.pairs[pair];
    figures.frames += 1;
    figures.bytes += bytes;
    if (request) figures.requests += 1;
    if (answer_time) {
        // The answer's time belongs to the pair that asked.
        const StationPair asked{pair.second, pair.first};
        // Lists the asking pair even if its request fell in an earlier interval. Asked at 0.9 s
        // and answered at 1.1 s, it shows 0 frames and 1 answer in the second interval.
        counts.figures.pairs[asked];
        counts.answer_times[asked].push_back(*answer_time);
    }
}

void LineStatistics::AddFrame(WallMicros time, std::uint16_t source, std::uint16_t destination, std::uint8_t ack,
                              std::size_t bytes)
{
    Reach(time);
    // A time from before the current interval is moved to its beginning, as ended intervals are
    // not reopened.
    const WallMicros at = std::max(time, current_begin_);
    const StationPair pair{source, destination};
    std::optional<WallMicros> answer_time;
    // A frame 4 -> 1 looks for a request 1 -> 4. The search comes before this frame's own request
    // is stored; otherwise a frame with equal source and destination would answer itself.
    if (const auto request = waiting_.find({destination, source}); request != waiting_.end()) {
        // Times can step back within an interval, so the difference is kept from going below 0.
        answer_time = std::max<WallMicros>(at - request->second, 0);
        waiting_.erase(request);
    }
    const bool request = ack == kAckRequested && destination != kBroadcastAddress;
    // Overwrites an older request of the same pair, so the answer is timed from the latest one.
    if (request) waiting_[pair] = at;
    Count(current_, pair, bytes, request, answer_time);
    Count(total_, pair, bytes, request, answer_time);
}

void LineStatistics::AddRejected(WallMicros time, ChunkKind kind, std::size_t bytes)
{
    Reach(time);
    // Rejected bytes add to the load but not to the frames. Waiting requests are left alone, so a
    // damaged answer doesn't close its request.
    for (Counts* counts : {&current_, &total_}) {
        counts->figures.rejected[kind] += 1;
        counts->figures.bytes += bytes;
    }
}

StatisticsFigures LineStatistics::Finish(const Counts& counts, WallMicros end)
{
    StatisticsFigures figures = counts.figures;
    figures.end = std::max(end, figures.begin);
    // Works on a copy of the figures, so the total can be summed up again and again while counting
    // goes on.
    for (const auto& [pair, times] : counts.answer_times) figures.pairs[pair].answers = AnswerTimesOf(times);
    return figures;
}

std::vector<StatisticsFigures> LineStatistics::TakeEnded(WallMicros now)
{
    // Closes intervals up to now even when no traffic has arrived since.
    Reach(now);
    return std::exchange(ended_, {});
}

StatisticsFigures LineStatistics::TakeCurrent(WallMicros now)
{
    // Does not split at interval ends, so call TakeEnded with the same now first, or the piece may
    // span several intervals.
    StatisticsFigures figures = Finish(current_, std::max(now, latest_));
    current_ = Counts{};
    // Later intervals are measured from the cut: after a cut at 2.3 s, intervals of 1 s end at 3.3
    // s, 4.3 s and so on.
    current_begin_ = figures.end;
    current_.figures.begin = current_begin_;
    return figures;
}

StatisticsFigures LineStatistics::Summary(WallMicros now) const
{
    return Finish(total_, std::max(now, latest_));
}

}  // namespace telk::capture

namespace telk::capture {
namespace {

std::string Format(const char* format, double value)
{
    // The format must hold exactly one conversion for a double; text past 63 characters is cut
    // off.
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Seconds(WallMicros micros) { return Format("%.3f", static_cast<double>(micros) / 1e6); }
std::string Milliseconds(WallMicros micros) { return Format("%.3f ms", static_cast<double>(micros) / 1e3); }
std::string JsonSeconds(WallMicros micros) { return Format("%.6f", static_cast<double>(micros) / 1e6); }

}  // namespace

std::optional<Packet> FrameIn(std::span<const std::uint8_t> bytes)
{
    // A new decoder for each call keeps bytes of one chunk from running into the next.
    Decoder decoder;
    std::optional<Packet> frame;
    decoder.FeedChunk(bytes, [&](const Packet& packet) { frame = packet; });
    return frame;
}

std::vector<std::string> StatisticsText(const StatisticsFigures& figures, WallMicros start, bool summary)
{
    const std::string span = std::string(summary ? "summary " : "") + "(" + Seconds(figures.begin - start) + "-" +
                             Seconds(figures.end - start) + ")";
    std::string line = span + " frames " + std::to_string(figures.frames) + " " +
                       Format("%.1f/s", figures.FramesPerSecond()) + " bytes " + std::to_string(figures.bytes) + " " +
                       Format("%.1f/s", figures.BytesPerSecond()) + " load " + Format("%.1f%%", figures.Load() * 100) +
                       " rejected " + std::to_string(figures.RejectedChunks());
    if (!figures.rejected.empty()) {
        std::string reasons;
        for (const auto& [kind, count] : figures.rejected) {
            reasons += (reasons.empty() ? "" : ", ") + std::string(ChunkTag(kind)) + " " + std::to_string(count);
        }
        line += " (" + reasons + ")";
    }
    std::vector<std::string> lines{line};
    for (const auto& [pair, pair_figures] : figures.pairs) {
        std::string text = span + " pair " + std::to_string(pair.first) + " -> " + std::to_string(pair.second) +
                           " frames " + std::to_string(pair_figures.frames) + " requests " +
                           std::to_string(pair_figures.requests) + " answers " +
                           std::to_string(pair_figures.answers.count);
        // Without answers the times are all 0 and would read as instant replies, so they are left
        // out, here and in the JSON.
        if (pair_figures.answers.count > 0) {
            text += " median " + Milliseconds(pair_figures.answers.median) + " p99 " +
                    Milliseconds(pair_figures.answers.p99) + " worst " + Milliseconds(pair_figures.answers.worst);
        }
        lines.push_back(text);
    }
    return lines;
}

std::string StatisticsJson(const StatisticsFigures& figures, WallMicros start, bool summary)
{
    std::string json = std::string("{\"summary\":") + (summary ? "true" : "false") +
                       ",\"begin\":" + JsonSeconds(figures.begin - start) + ",\"end\":" +
                       JsonSeconds(figures.end - start) + ",\"frames\":" + std::to_string(figures.frames) +
                       ",\"frames_per_second\":" + Format("%.3f", figures.FramesPerSecond()) +
                       ",\"bytes\":" + std::to_string(figures.bytes) +
                       ",\"bytes_per_second\":" + Format("%.3f", figures.BytesPerSecond()) +
                       ",\"load\":" + Format("%.4f", figures.Load()) + ",\"rejected\":{";
    bool first = true;
    for (const auto& [kind, count] : figures.rejected) {
        json += std::string(first ? "" : ",") + "\"" + std::string(ChunkTag(kind)) + "\":" + std::to_string(count);
        first = false;
    }
    json += "},\"pairs\":[";
    first = true;
    for (const auto& [pair, pair_figures] : figures.pairs) {
        json += std::string(first ? "" : ",") + "{\"sad\":" + std::to_string(pair.first) +
                ",\"dad\":" + std::to_string(pair.second) + ",\"frames\":" + std::to_string(pair_figures.frames) +
                ",\"bytes\":" + std::to_string(pair_figures.bytes) +
                ",\"requests\":" + std::to_string(pair_figures.requests) +
                ",\"answers\":" + std::to_string(pair_figures.answers.count);
        if (pair_figures.answers.count > 0) {
            // Seconds here, milliseconds in the text: 12345 microseconds become 0.012345 and
            // "12.345 ms".
            json += ",\"median\":" + JsonSeconds(pair_figures.answers.median) +
                    ",\"p99\":" + JsonSeconds(pair_figures.answers.p99) +
                    ",\"worst\":" + JsonSeconds(pair_figures.answers.worst);
        }
        json += "}";
        first = false;
    }
    return json + "]}";
}

}  // namespace telk::capture
