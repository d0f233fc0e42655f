// The pcapng reader on files built byte by byte here: time resolutions,
// directions, blocks it passes over, sections, any chunking, and every way
// a file can be damaged or not ours.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pcapng_reader.h"

namespace telk::capture {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds small captures in memory, little-endian, and checks what PcapngReader makes of them. The
// helpers nest: integers go into options, options into a block's body, and Block adds the framing,
// so that whole files are sums of blocks. ReadAll then plays the part of the caller, feeding a
// file in pieces and draining the reader after each piece until it ends or fails. One test reads a
// good file in several chunk sizes, the other expects a particular error from each damaged one.
void Put32(Bytes& bytes, std::uint32_t value)
{
    // Low byte first: 0x1A2B3C4D becomes 4D 3C 2B 1A.
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}
void Put16(Bytes& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}
// The length field holds the value's size without padding, as pcapng wants: a one-byte value is
// stored with length 1 and followed by three zeros. Padding is counted from the start of the
// buffer, so the option must begin at a multiple of four, which the callers ensure by padding what
// comes before it.
void PutOption(Bytes& bytes, std::uint16_t code, const Bytes& value)
{
    Put16(bytes, code);
    Put16(bytes, static_cast<std::uint16_t>(value.size()));
    bytes.insert(bytes.end(), value.begin(), value.end());
    while (bytes.size() % 4 != 0) bytes.push_back(0);
}
// The length covers the whole block: the padded body plus 12 bytes for the type and the two copies
// of the length. A body of {1, 2, 3} is padded to 4 and gives 16.
Bytes Block(std::uint32_t type, Bytes body)
{
    while (body.size() % 4 != 0) body.push_back(0);
    Bytes block;
    Put32(block, type);
    Put32(block, static_cast<std::uint32_t>(body.size() + 12));
    block.insert(block.end(), body.begin(), body.end());
    Put32(block, static_cast<std::uint32_t>(body.size() + 12));
    return block;
}
Bytes Section()
{
    Bytes body;
    Put32(body, 0x1A2B3C4D);
    Put16(body, 1);
    Put16(body, 0);
    Put32(body, 0xFFFFFFFF);
    Put32(body, 0xFFFFFFFF);
    return Block(0x0A0D0D0A, body);
}
// Without a resolution the block carries no options at all, which leaves the reader to its default
// of microseconds.
Bytes Interface(std::uint16_t link_type, std::optional<std::uint8_t> resolution)
{
    Bytes body;
    Put16(body, link_type);
    Put16(body, 0);
    Put32(body, 65535);
    if (resolution) {
        PutOption(body, 9, {*resolution});
        PutOption(body, 0, {});
    }
    return Block(1, body);
}
Bytes Packet(std::uint32_t interface, std::uint64_t stamp, const Bytes& data, std::optional<std::uint32_t> flags = {})
{
    Bytes body;
    Put32(body, interface);
    // The 64-bit stamp is stored as two halves, the high one first, though each half is itself low
    // byte first.
    Put32(body, static_cast<std::uint32_t>(stamp >> 32));
    Put32(body, static_cast<std::uint32_t>(stamp));
    Put32(body, static_cast<std::uint32_t>(data.size()));
    Put32(body, static_cast<std::uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    while (body.size() % 4 != 0) body.push_back(0);
    if (flags) {
        Bytes value;
        Put32(value, *flags);
        PutOption(body, 2, value);
    }
    return Block(6, body);
}
Bytes operator+(Bytes left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

struct Read {
    std::vector<CapturedPacket> packets;
    std::string error;
};

Read ReadAll(const Bytes& file, std::size_t chunk)
{
    PcapngReader reader;
    Read read;
    // Once the file is used up End is called in place of Append, so an empty file goes straight to
    // End. The loop is left when Next returns a step other than kPacket or kNeedMore. The chunk
    // must not be 0, or the position would never advance.
    for (std::size_t at = 0;; at += chunk) {
        if (at < file.size()) {
            reader.Append(std::span(file).subspan(at, std::min(chunk, file.size() - at)));
        } else {
            reader.End();
        }
        for (auto step = reader.Next(); step != PcapngReader::Step::kNeedMore; step = reader.Next()) {
            if (step == PcapngReader::Step::kPacket) {
                read.packets.push_back(reader.packet());
                continue;
            }
            if (step == PcapngReader::Step::kError) read.error = reader.error();
            return read;
        }
    }
}

// The nanosecond stamp ending in 123'456'789 loses its last three digits and gives the same
// microseconds as the first packet. Resolution 0x8A has the high bit set, meaning a power of two,
// here 2^-10: 3 * 1024 + 512 ticks are 3.5 s, or 3'500'000 microseconds.
TEST(PcapngReader, ReadsPacketsWithTheirTimeAndDirectionInAnyChunking)
{
    // Microseconds by default, nanoseconds, and 2^-10 s; a block of an
    // unknown kind between them; a second section numbers its interfaces anew.
    const Bytes file = Section() + Interface(147, std::nullopt) + Interface(147, 9) + Block(0x0BADu, {1, 2, 3}) +
                       Packet(0, 1'700'000'000'123'456ULL, {0x00, 0x02, 0x00}, 0x2) +
                       Packet(1, 1'700'000'000'123'456'789ULL, {0x00, 0x05, 0x05, 0x05, 0x05, 0x00}, 0x1) +
                       Section() + Interface(147, 0x8A) + Packet(0, 3 * 1024 + 512, {0x01});
    // Chunks of 1 and 7 bytes split the four-byte fields, so the reader has to keep partial blocks
    // between calls.
    for (const std::size_t chunk : {file.size(), std::size_t{1}, std::size_t{7}}) {
        const Read read = ReadAll(file, chunk);
        EXPECT_EQ(read.error, "") << chunk;
        ASSERT_EQ(read.packets.size(), 3U) << chunk;
        EXPECT_EQ(read.packets[0].time, 1'700'000'000'123'456LL);
        EXPECT_EQ(read.packets[0].bytes, (Bytes{0x00, 0x02, 0x00}));
        EXPECT_TRUE(read.packets[0].outbound);
        EXPECT_EQ(read.packets[1].time, 1'700'000'000'123'456LL);
        EXPECT_EQ(read.packets[1].bytes.size(), 6U);
        EXPECT_FALSE(read.packets[1].outbound);
        EXPECT_EQ(read.packets[2].time, 3'500'000);
    }
}

TEST(PcapngReader, RefusesWhatIsDamagedOrNotOurs)
{
    // A big-endian section: its length and magic written high byte first.
    Bytes big_endian = Section();
    // These are the offsets of the length, the magic and the closing length in the 28-byte
    // section. The type needs no swap, since 0A 0D 0D 0A reads the same both ways.
    for (const std::size_t field : {4, 8, 24}) {
        std::swap(big_endian[field], big_endian[field + 3]);
        std::swap(big_endian[field + 1], big_endian[field + 2]);
    }
    Bytes lengths_differ = Section();
    // The closing length becomes 0x7F00001C while the leading one stays 28.
    lengths_differ.back() = 0x7F;
    Bytes packet_too_long = Packet(0, 0, {1, 2, 3, 4});
    packet_too_long[20] = 200;  // the captured length
    struct Case {
        const char* name;
        Bytes file;
        std::size_t packets;
        const char* error;
    };
    const Bytes good = Section() + Interface(147, std::nullopt);
    for (const Case& table : {
             Case{"Empty", {}, 0, "the file holds no pcapng section"},
             Case{"NotPcapng", Bytes{'#', ' ', 't', 'e', 'l', 'k', 0, 0, 0, 0, 0, 0}, 0, "not a pcapng capture"},
             Case{"BigEndian", big_endian, 0, "big-endian captures are not read at byte 0"},
             Case{"CutShort", good + Packet(0, 0, {1}) + Bytes{6, 0, 0, 0, 40, 0}, 1, "the file ends inside a block at byte"},
             Case{"LengthsDiffer", lengths_differ, 0, "a block's two lengths differ at byte 0"},
             Case{"OddLength", good + Bytes{6, 0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, "a block has the length 13"},
             Case{"PacketLongerThanItsBlock", good + packet_too_long, 0, "a packet block is damaged"},
             Case{"UndescribedInterface", good + Packet(1, 0, {1}), 0, "a packet names interface 1, not described"},
             Case{"OtherLinkType", Section() + Interface(1, std::nullopt) + Packet(0, 0, {1}), 0,
                  "interface 0 has link type 1, not a T.E.L.K line (147)"},
         }) {
        // Packets before the damage must still be delivered, as CutShort shows with one.
        const Read read = ReadAll(table.file, 5);
        EXPECT_EQ(read.packets.size(), table.packets) << table.name;
        // A search rather than an equality, because some expected texts stop before the byte
        // position that follows.
        EXPECT_NE(read.error.find(table.error), std::string::npos) << table.name << ": " << read.error;
    }
}

}  // namespace
}  // namespace telk::capture
