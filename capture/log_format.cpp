// The log's parser: one entry per line, comments and empty lines skipped.
#include "log_format.h"

#include <cstdio>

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
    return (a == ParsedStamp::Kind::kDelta) == (b == ParsedStamp::Kind::kDelta) &&
           (a == ParsedStamp::Kind::kDate) == (b == ParsedStamp::Kind::kDate);
}

const char* StampFamilyName(ParsedStamp::Kind kind)
{
    switch (kind) {
    case ParsedStamp::Kind::kSeconds:
        return "seconds";
    case ParsedStamp::Kind::kDelta:
        return "delta";
    case ParsedStamp::Kind::kDate:
        return "date";
    }
    return "";
}

// One entry line; the reason when it breaks the grammar.
std::optional<std::string> ParseEntry(std::string_view line, LogEntry& entry)
{
    // A control character (a NUL of a crash's zeroed block, say) is named as
    // such, wherever it is, rather than read as part of a field.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", c);
            return "a control character (" + std::string(code) + ") in column " + std::to_string(i + 1);
        }
    }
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
    if (hex.size() / 2 > kMaxChunkBytes) {
        return "more than " + std::to_string(kMaxChunkBytes) + " bytes on one line";
    }
    entry.bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]);
        const int low = i + 1 < hex.size() ? HexDigit(hex[i + 1]) : 0;
        if (high < 0 || low < 0) {
            return "\"" + std::string(hex.substr(i, 2)) + "\" is not a hex byte (column " +
                   std::to_string(line.size() - hex.size() + i + 1) + ")";
        }
        entry.bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    if (hex.size() % 2 != 0) return "the bytes have an odd number of hex digits";
    return std::nullopt;
}

}  // namespace

void LogReader::Append(std::string_view text)
{
    if (start_ > 0) {
        pending_.erase(0, start_);
        scanned_ -= start_;
        start_ = 0;
    }
    pending_.append(text);
}

LogReader::Step LogReader::Next()
{
    while (!failed_) {
        const auto end = pending_.find('\n', scanned_);
        std::string_view line;
        if (end == std::string::npos) {
            const std::size_t held = pending_.size() - start_;
            if (held > kMaxLogLineChars) {
                ++number_;
                failed_ = true;
                error_ = LogError{number_, "longer than a log line can be (" + std::to_string(kMaxLogLineChars) +
                                               " characters)"};
                return Step::kError;
            }
            scanned_ = pending_.size();
            if (!ended_) return Step::kNeedMore;
            if (held == 0) return Step::kDone;
            last_unended_ = true;
            line = std::string_view(pending_).substr(start_);
            start_ = scanned_ = pending_.size();
        } else {
            line = std::string_view(pending_).substr(start_, end - start_);
            start_ = scanned_ = end + 1;
        }
        ++number_;
        const Step step = Read(line);
        if (step != Step::kNeedMore) return step;
    }
    return Step::kError;
}

LogReader::Step LogReader::Read(std::string_view line)
{
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') return Step::kNeedMore;
    entry_ = LogEntry{};
    entry_.line = number_;
    if (const auto reason = ParseEntry(line, entry_)) {
        failed_ = true;
        error_ = LogError{number_, *reason};
        return Step::kError;
    }
    if (!first_kind_) {
        first_kind_ = entry_.stamp.kind;
        first_line_ = number_;
    }
    if (!SameStampFamily(*first_kind_, entry_.stamp.kind)) {
        failed_ = true;
        error_ = LogError{number_, std::string(StampFamilyName(entry_.stamp.kind)) + " time stamp in a log whose line " +
                                       std::to_string(first_line_) + " has a " + StampFamilyName(*first_kind_) +
                                       " one"};
        return Step::kError;
    }
    return Step::kEntry;
}

ParsedLog ParseLog(std::string_view text)
{
    ParsedLog log;
    LogReader reader;
    reader.Append(text);
    reader.End();
    for (;;) {
        switch (reader.Next()) {
        case LogReader::Step::kEntry:
            log.entries.push_back(reader.entry());
            continue;
        case LogReader::Step::kError:
            log.error = reader.error();
            return log;
        case LogReader::Step::kNeedMore:
        case LogReader::Step::kDone:
            return log;
        }
    }
}

WallMicros SpacingAfter(const LogEntry* before, const LogEntry& entry)
{
    if (before == nullptr) return 0;
    const WallMicros gap =
        entry.stamp.kind == ParsedStamp::Kind::kDelta ? entry.stamp.micros : entry.stamp.micros - before->stamp.micros;
    return gap < 0 ? 0 : gap;
}

std::vector<WallMicros> EntrySpacing(const std::vector<LogEntry>& entries)
{
    std::vector<WallMicros> spacing;
    spacing.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) spacing.push_back(SpacingAfter(i == 0 ? nullptr : &entries[i - 1], entries[i]));
    return spacing;
}

}  // namespace telk::capture
