// The lines the tools write for what they saw on the line: the one-line text
// format, JSON lines and the log (docs/log-format.md).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame_scanner.h"
#include "telk_records.h"
#include "time_stamp.h"

namespace telk::capture {

// One chunk seen on the line, with the packet the library decoded from it
// when it is a frame.
struct LineEvent {
    WallMicros time = 0;
    ChunkKind kind = ChunkKind::kFrame;
    std::vector<std::uint8_t> bytes;
    std::optional<PacketRecord> packet;
    // Written by this program rather than received.
    bool transmitted = false;
};

// (0.000000) SAD 4 DAD 1 NDB 5 EDM 4 ACK 0 CMD 1 DB 18 7 0 255 42
// (0.020000) REJECTED (bad check) 00 02 04 ... 00
std::string TextLine(const LineEvent& event, const Stamp& stamp);
// {"time":0.000000,"kind":"frame","sad":4,...,"db":[18,7,0,255,42],"bytes":"0002..."}
std::string JsonLine(const LineEvent& event, const Stamp& stamp);
// (0.000000) frame 000201020405...00
std::string LogLine(const LineEvent& event, const Stamp& stamp);

// The first line of every log written.
inline constexpr const char* kLogHeader = "# telk-dump log, format 1 (docs/log-format.md)";

}  // namespace telk::capture
