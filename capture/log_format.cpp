// The log's parser: one entry per line, comments and empty lines skipped.
#include "log_format.h"

namespace telk::capture {
namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool SameStampFamily(ParsedStamp::Kind a, ParsedStamp::Kind b)
{
    return (a == ParsedStamp::Kind::Delta) == (b == ParsedStamp::Kind::Delta) &&
           (a == ParsedStamp::Kind::Date) == (b == ParsedStamp::Kind::Date);
}

const char* StampFamilyName(ParsedStamp::Kind kind)
{
    switch (kind) {
    case ParsedStamp::Kind::Seconds:
        return "seconds";
    case ParsedStamp::Kind::Delta:
        return "delta";
    case ParsedStamp::Kind::Date:
        return "date";
    }
    return "";
}

// One entry line; the reason when it breaks the grammar.
std::optional<std::string> ParseEntry(std::string_view line, LogEntry& entry)
{
    if (line.front() != '(') return "expected a time stamp in parentheses at the start";
    const auto close = line.find(')');
    if (close == std::string_view::npos) return "the time stamp has no closing parenthesis";
    const auto stamp = ParseStamp(line.substr(1, close - 1));
    if (!stamp) return "\"" + std::string(line.substr(0, close + 1)) + "\" is not a time stamp";
    entry.stamp = *stamp;
    std::string_view rest = line.substr(close + 1);
    if (rest.empty() || rest.front() != ' ') return "expected one blank after the time stamp";
    rest.remove_prefix(1);
    const auto blank = rest.find(' ');
    if (blank == std::string_view::npos) return "expected a tag and the bytes after the time stamp";
    const std::string_view tag = rest.substr(0, blank);
    const auto kind = ChunkKindFromTag(tag);
    if (!kind) return "unknown tag \"" + std::string(tag) + "\"";
    entry.kind = *kind;
    const std::string_view hex = rest.substr(blank + 1);
    if (hex.empty()) return "no bytes after the tag";
    if (hex.size() % 2 != 0) return "the bytes have an odd number of hex digits";
    if (hex.size() / 2 > kMaxChunkBytes) {
        return "more than " + std::to_string(kMaxChunkBytes) + " bytes on one line";
    }
    entry.bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0) {
            return "\"" + std::string(hex.substr(i, 2)) + "\" is not a hex byte (column " +
                   std::to_string(line.size() - hex.size() + i + 1) + ")";
        }
        entry.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return std::nullopt;
}

}  // namespace

ParsedLog ParseLog(std::string_view text)
{
    ParsedLog log;
    int number = 0;
    while (!text.empty()) {
        ++number;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        LogEntry entry;
        entry.line = number;
        if (const auto reason = ParseEntry(line, entry)) {
            log.error = LogError{number, *reason};
            return log;
        }
        if (!log.entries.empty() && !SameStampFamily(log.entries.front().stamp.kind, entry.stamp.kind)) {
            log.error = LogError{number, std::string(StampFamilyName(entry.stamp.kind)) +
                                             " time stamp in a log whose line " +
                                             std::to_string(log.entries.front().line) + " has a " +
                                             StampFamilyName(log.entries.front().stamp.kind) + " one"};
            return log;
        }
        log.entries.push_back(std::move(entry));
    }
    return log;
}

std::vector<WallMicros> EntrySpacing(const std::vector<LogEntry>& entries)
{
    std::vector<WallMicros> spacing;
    spacing.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        WallMicros gap = 0;
        if (entries[i].stamp.kind == ParsedStamp::Kind::Delta) {
            gap = i == 0 ? 0 : entries[i].stamp.micros;
        } else if (i > 0) {
            gap = entries[i].stamp.micros - entries[i - 1].stamp.micros;
        }
        spacing.push_back(gap < 0 ? 0 : gap);
    }
    return spacing;
}

}  // namespace telk::capture
