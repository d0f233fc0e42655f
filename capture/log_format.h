// Reads the log that telk-dump -l writes, by the grammar of
// docs/log-format.md: every line is checked, and the first one that does not
// follow the grammar is reported with its number.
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
    ChunkKind kind = ChunkKind::Frame;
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

// The time between one entry and the one before it, from their stamps (0
// for the first, and where a clock went back).
std::vector<WallMicros> EntrySpacing(const std::vector<LogEntry>& entries);

}  // namespace telk::capture
