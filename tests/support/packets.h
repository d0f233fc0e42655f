// Packets and line bytes for the tests: frames are built the way
// docs/line-protocol.md describes them, independently of the library's
// encoder, so that malformed frames (wrong counts, bad checks, odd codes)
// can be made on purpose.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "codec.h"

namespace telk {

// The header and the first data bytes: enough to tell the cases apart by
// name and to read a failure.
inline void PrintTo(const Packet& packet, std::ostream* out)
{
    constexpr std::size_t kShownBytes = 8;
    *out << "to " << packet.destination << " from " << packet.source << " count " << packet.count << " EDM "
         << int{packet.edm} << " ACK " << int{packet.ack} << " CMD " << int{packet.cmd} << " data";
    const std::size_t shown = std::min<std::size_t>(packet.count, kShownBytes);
    for (std::size_t index = 0; index < shown; ++index) {
        *out << ' ' << int{packet.data[index]};
    }
    if (packet.count > kShownBytes) *out << " ...";
}

}  // namespace telk

namespace telk::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// The bytes as the log and the JSON lines write them: "0002FF".
inline std::string Hex(const Bytes& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// CRC-16 bit by bit, as a firmware without tables would compute it: the
// oracle for the library's table-driven Crc16.
inline std::uint16_t BitwiseCrc16(const Bytes& bytes)
{
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

// Header, data and (for EDM 4) the CRC, low bytes first.
inline Bytes Content(const Packet& packet, std::uint16_t count_field, std::uint8_t edm_field)
{
    // Sized up front: growing a braced list by insert trips a false
    // array-bounds warning in g++ 12 at -O2.
    Bytes content(9 + packet.count);
    content[0] = static_cast<std::uint8_t>(packet.destination);
    content[1] = static_cast<std::uint8_t>(packet.destination >> 8);
    content[2] = static_cast<std::uint8_t>(packet.source);
    content[3] = static_cast<std::uint8_t>(packet.source >> 8);
    content[4] = static_cast<std::uint8_t>(count_field);
    content[5] = static_cast<std::uint8_t>(count_field >> 8);
    content[6] = edm_field;
    content[7] = packet.ack;
    content[8] = packet.cmd;
    std::copy(packet.data.begin(), packet.data.begin() + packet.count, content.begin() + 9);
    if (edm_field == kEdmCrc16) {
        const std::uint16_t crc = BitwiseCrc16(content);
        content.push_back(static_cast<std::uint8_t>(crc));
        content.push_back(static_cast<std::uint8_t>(crc >> 8));
    }
    return content;
}

inline Bytes Content(const Packet& packet) { return Content(packet, packet.count, packet.edm); }

// Stuffed content between two delimiters: each zero is replaced by the
// distance to the next zero, with a code byte in front.
inline Bytes Stuff(const Bytes& content)
{
    Bytes stuffed = {0x00};
    Bytes run;
    auto flush = [&](std::uint8_t code) {
        stuffed.push_back(code);
        stuffed.insert(stuffed.end(), run.begin(), run.end());
        run.clear();
    };
    for (const std::uint8_t byte : content) {
        if (byte == 0) {
            flush(static_cast<std::uint8_t>(run.size() + 1));
            continue;
        }
        run.push_back(byte);
        if (run.size() == 254) {
            flush(0xFF);
        }
    }
    flush(static_cast<std::uint8_t>(run.size() + 1));
    stuffed.push_back(0x00);
    return stuffed;
}

inline Bytes Frame(const Packet& packet) { return Stuff(Content(packet)); }

inline Packet MakePacket(std::uint16_t destination, std::uint16_t source, std::uint16_t count,
                         std::uint8_t edm = kEdmCrc16, std::uint8_t ack = 1, std::uint8_t cmd = 1)
{
    Packet packet;
    packet.destination = destination;
    packet.source = source;
    packet.count = count;
    packet.edm = edm;
    packet.ack = ack;
    packet.cmd = cmd;
    for (std::uint16_t index = 0; index < count; ++index) {
        packet.data[index] = static_cast<std::uint8_t>(index * 7 + 3);
    }
    return packet;
}

inline constexpr std::uint16_t kConsole = 1;
inline constexpr std::uint16_t kNode = 4;

// A CRC-checked packet carrying exactly these data bytes.
inline Packet PacketWith(std::uint16_t destination, std::uint16_t source, std::uint8_t ack, std::uint8_t cmd,
                         std::initializer_list<std::uint8_t> data)
{
    Packet packet = MakePacket(destination, source, static_cast<std::uint16_t>(data.size()), kEdmCrc16, ack, cmd);
    std::copy(data.begin(), data.end(), packet.data.begin());
    return packet;
}

// A command from the console to the node that asks for an answer.
inline Packet Command(std::initializer_list<std::uint8_t> data)
{
    return PacketWith(kNode, kConsole, kAckRequested, 1, data);
}

// The node's answer to the console.
inline Packet Answer(std::uint8_t ack, std::uint8_t cmd, std::initializer_list<std::uint8_t> data)
{
    return PacketWith(kConsole, kNode, ack, cmd, data);
}

}  // namespace telk::testing
