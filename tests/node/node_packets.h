// Packet builders shared by the node tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>

#include "codec.h"

namespace telk {

// Readable failure messages: the fields and the used data bytes only.
inline void PrintTo(const Packet& packet, std::ostream* out)
{
    *out << "{DAD " << packet.destination << " SAD " << packet.source << " EDM " << int{packet.edm} << " ACK "
         << int{packet.ack} << " CMD " << int{packet.cmd} << " NDB " << packet.count << " DB";
    for (std::uint16_t index = 0; index < packet.count && index < kMaxDataBytes; ++index) {
        *out << ' ' << int{packet.data[index]};
    }
    *out << '}';
}

}  // namespace telk

namespace telk::node::testing {

inline constexpr std::uint16_t kConsole = 1;
inline constexpr std::uint16_t kNode = 4;

inline Packet MakePacket(std::uint16_t destination, std::uint16_t source, std::uint8_t ack, std::uint8_t cmd,
                         std::initializer_list<std::uint8_t> data)
{
    Packet packet;
    packet.destination = destination;
    packet.source = source;
    packet.edm = kEdmCrc16;
    packet.ack = ack;
    packet.cmd = cmd;
    packet.count = static_cast<std::uint16_t>(data.size());
    std::uint16_t index = 0;
    for (const std::uint8_t byte : data) {
        packet.data[index++] = byte;
    }
    return packet;
}

// A command from the console to the node that asks for an answer.
inline Packet Command(std::initializer_list<std::uint8_t> data)
{
    return MakePacket(kNode, kConsole, kAckRequested, 1, data);
}

// The node's answer to the console.
inline Packet Answer(std::uint8_t ack, std::uint8_t cmd, std::initializer_list<std::uint8_t> data)
{
    return MakePacket(kConsole, kNode, ack, cmd, data);
}

}  // namespace telk::node::testing
