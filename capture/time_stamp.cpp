// Writes and reads the time stamps of the dump and log lines.
#include "time_stamp.h"

#include <charconv>
#include <cstdio>
#include <ctime>

namespace telk::capture {
namespace {

constexpr WallMicros kMicrosPerSecond = 1'000'000;
constexpr std::size_t kMaxFractionDigits = 9;

// "SECONDS.MICROS" between before and after, in one allocation: a dump
// writes one for every line.
std::string Seconds(WallMicros micros, std::string_view before = {}, std::string_view after = {})
{
    if (micros < 0) micros = 0;
    char digits[24];
    const auto whole = std::to_chars(digits, digits + sizeof digits, micros / kMicrosPerSecond).ptr;
    std::string text;
    text.reserve(before.size() + static_cast<std::size_t>(whole - digits) + 7 + after.size());
    text.append(before).append(digits, whole).push_back('.');
    WallMicros fraction = micros % kMicrosPerSecond;
    char six[6];
    for (int i = 5; i >= 0; --i, fraction /= 10) six[i] = static_cast<char>('0' + fraction % 10);
    text.append(six, sizeof six).append(after);
    return text;
}

std::string LocalDate(WallMicros micros)
{
    const std::time_t seconds = static_cast<std::time_t>(micros / kMicrosPerSecond);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long long>(micros % kMicrosPerSecond));
    return text;
}

bool AllDigits(std::string_view text)
{
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "SECONDS.FRACTION" with 1 to 9 fraction digits, rounded down to microseconds.
std::optional<WallMicros> ParseSeconds(std::string_view text)
{
    const auto point = text.find('.');
    if (point == std::string_view::npos) return std::nullopt;
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = text.substr(point + 1);
    if (!AllDigits(whole) || !AllDigits(fraction) || fraction.size() > kMaxFractionDigits || whole.size() > 12) {
        return std::nullopt;
    }
    WallMicros seconds = 0;
    std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
    WallMicros micros = 0;
    for (std::size_t i = 0; i < 6; ++i) micros = micros * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    return seconds * kMicrosPerSecond + micros;
}

int Number(std::string_view text)
{
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// "YYYY-MM-DD HH:MM:SS.FRACTION" in local time.
std::optional<WallMicros> ParseDate(std::string_view text)
{
    if (text.size() < 21 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    for (const std::size_t at : {0U, 5U, 8U, 11U, 14U}) {
        if (!AllDigits(text.substr(at, at == 0 ? 4 : 2))) return std::nullopt;
    }
    const auto seconds = ParseSeconds(text.substr(17));
    if (!seconds || text.substr(17, 3)[2] != '.') return std::nullopt;
    std::tm local{};
    local.tm_year = Number(text.substr(0, 4)) - 1900;
    local.tm_mon = Number(text.substr(5, 2)) - 1;
    local.tm_mday = Number(text.substr(8, 2));
    local.tm_hour = Number(text.substr(11, 2));
    local.tm_min = Number(text.substr(14, 2));
    local.tm_sec = 0;
    local.tm_isdst = -1;
    if (local.tm_mon > 11 || local.tm_mday < 1 || local.tm_mday > 31 || local.tm_hour > 23 || local.tm_min > 59 ||
        *seconds >= 61 * kMicrosPerSecond) {
        return std::nullopt;
    }
    const std::time_t minute = std::mktime(&local);
    if (minute == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<WallMicros>(minute) * kMicrosPerSecond + *seconds;
}

}  // namespace

std::optional<TimeMode> TimeModeFromName(std::string_view name)
{
    if (name == "a" || name == "absolute") return TimeMode::kAbsolute;
    if (name == "A" || name == "date") return TimeMode::kDate;
    if (name == "d" || name == "delta") return TimeMode::kDelta;
    if (name == "z" || name == "zero") return TimeMode::kZero;
    return std::nullopt;
}

Stamp TimeStamper::Next(WallMicros now)
{
    if (!first_) first_ = now;
    Stamp stamp;
    switch (mode_) {
    case TimeMode::kAbsolute:
        stamp.text = Seconds(now, "(", ")");
        stamp.json = stamp.text.substr(1, stamp.text.size() - 2);
        break;
    case TimeMode::kDate:
        stamp.text = "(" + LocalDate(now) + ")";
        stamp.json = "\"" + LocalDate(now) + "\"";
        break;
    case TimeMode::kDelta:
        stamp.json = Seconds(previous_ ? now - *previous_ : 0);
        stamp.text = "(+" + stamp.json + ")";
        break;
    case TimeMode::kZero:
        stamp.json = Seconds(now - *first_);
        stamp.text = "(" + stamp.json + ")";
        break;
    }
    previous_ = now;
    return stamp;
}

std::optional<ParsedStamp> ParseStamp(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        const auto micros = ParseSeconds(text.substr(1));
        if (!micros) return std::nullopt;
        return ParsedStamp{ParsedStamp::Kind::kDelta, *micros};
    }
    if (text.find('-') != std::string_view::npos) {
        const auto micros = ParseDate(text);
        if (!micros) return std::nullopt;
        return ParsedStamp{ParsedStamp::Kind::kDate, *micros};
    }
    const auto micros = ParseSeconds(text);
    if (!micros) return std::nullopt;
    return ParsedStamp{ParsedStamp::Kind::kSeconds, *micros};
}

}  // namespace telk::capture
