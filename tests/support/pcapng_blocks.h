// Reads a pcapng file as a program that opens it would: a section header
// first, then blocks whose lengths agree at both ends and end exactly at the
// end of the file. Little-endian files only, as ours are.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace telk::testing {

struct PcapngBlocks {
    std::size_t packets = 0;  // enhanced packet blocks
    std::size_t blocks = 0;
};

// Nothing when a block is cut or the file is no pcapng.
inline std::optional<PcapngBlocks> ReadPcapngBlocks(const std::string& bytes)
{
    const auto word = [&bytes](std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, sizeof value);
        return value;
    };
    PcapngBlocks seen;
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 12) return std::nullopt;
        const std::uint32_t type = word(at);
        const std::uint32_t length = word(at + 4);
        if (at == 0 && type != 0x0A0D0D0AU) return std::nullopt;
        if (length < 12 || length % 4 != 0 || length > bytes.size() - at) return std::nullopt;
        if (word(at + length - 4) != length) return std::nullopt;
        if (type == 6) ++seen.packets;
        ++seen.blocks;
        at += length;
    }
    if (seen.blocks == 0) return std::nullopt;
    return seen;
}

}  // namespace telk::testing
