// Reads the log that telk-dump -l writes, by the grammar of
// docs/log-format.md: every line is checked, and the first one that does not
// follow the grammar is reported with its number. LogReader reads it as it
// arrives, in constant memory; ParseLog reads a whole text at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame_scanner.h"
#include "time_stamp.h"

namespace telk::capture {

struct LogEntry {
    int line = 0;  // counted from 1
    ParsedStamp stamp;
    ChunkKind kind = ChunkKind::kFrame;
    std::vector<std::uint8_t> bytes;
};

struct LogError {
    int line = 0;
    std::string reason;
};

struct ParsedLog {
    std::vector<LogEntry> entries;
    std::optional<LogError> error;  // set: entries are not to be used
};

ParsedLog ParseLog(std::string_view text);

// The longest line a reader holds: a date stamp and 1042 bytes in hex fit
// with room to spare. A longer one is reported before it is all read.
inline constexpr std::size_t kMaxLogLineChars = 4096;

// Reads a log line by line from text handed in as it arrives, in any
// chunking; holds one line at most.
class LogReader {
public:
    enum class Step {
        kEntry,     // entry() holds the next entry
        kNeedMore,  // no whole line yet: Append more, or End
        kDone,      // the text has ended and every line was read
        kError,     // error() breaks the grammar; nothing after it is read
    };

    void Append(std::string_view text);
    // No more text comes: a last line without its end of line is read too.
    void End() { ended_ = true; }
    Step Next();
    const LogEntry& entry() const { return entry_; }
    const LogError& error() const { return error_; }
    // The line just read had no end of line: the last of the text.
    bool LastLineUnended() const { return last_unended_; }

private:
    Step Read(std::string_view line);

    std::string pending_;
    std::size_t scanned_ = 0;  // pending_ holds no end of line before this
    bool ended_ = false;
    bool failed_ = false;
    bool last_unended_ = false;
    std::size_t start_ = 0;  // where the next line begins in pending_
    int number_ = 0;
    // The first entry's stamp and line: every entry's stamp is of its kind.
    std::optional<ParsedStamp::Kind> first_kind_;
    int first_line_ = 0;
    LogEntry entry_;
    LogError error_;
};

// The time from the entry before (none for the first) to entry, from their
// stamps: 0 for the first, and where a clock went back.
WallMicros SpacingAfter(const LogEntry* before, const LogEntry& entry);

// The time between one entry and the one before it, from their stamps (0
// for the first, and where a clock went back).
std::vector<WallMicros> EntrySpacing(const std::vector<LogEntry>& entries);

}  // namespace telk::capture
