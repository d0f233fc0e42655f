// The time stamps of the dump lines and the log: absolute seconds since the
// Unix epoch, local date and time, the delta to the previous line, or
// seconds since the first line. The same stamp text goes to the screen and
// to the log, so that a log says which mode wrote it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telk::capture {

// Microseconds since 1970-01-01 00:00:00 UTC.
using WallMicros = std::int64_t;

enum class TimeMode { kAbsolute, kDate, kDelta, kZero };

// "a" or "absolute", "A" or "date", "d" or "delta", "z" or "zero".
std::optional<TimeMode> TimeModeFromName(std::string_view name);

struct Stamp {
    std::string text;  // "(1700000000.123456)", "(2023-11-14 22:13:20.123456)", "(+0.001000)", "(0.250000)"
    std::string json;  // the value for JSON lines: a number, or for dates a string
};

class TimeStamper {
public:
    explicit TimeStamper(TimeMode mode) : mode_(mode) {}
    // The stamp of the next line written, which happened at now.
    Stamp Next(WallMicros now);

private:
    TimeMode mode_;
    std::optional<WallMicros> first_;
    std::optional<WallMicros> previous_;
};

struct ParsedStamp {
    enum class Kind { kSeconds, kDelta, kDate };
    Kind kind = Kind::kSeconds;
    // Seconds: as written; Delta: the interval; Date: the local time it names, since the epoch.
    WallMicros micros = 0;
};

// Reads the text between the parentheses of a stamp; nothing when it is not one.
std::optional<ParsedStamp> ParseStamp(std::string_view text);

}  // namespace telk::capture
