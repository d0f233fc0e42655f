// Tests of the line codec: the CRC, the encoder against the documented
// format, the decoder's table of line situations and chunking invariance.
#include "codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "case_names.h"
#include "packets.h"

namespace telk {
namespace {

using testing::BitwiseCrc16;
using testing::Bytes;
using testing::Content;
using testing::Frame;
using testing::MakePacket;
using testing::Stuff;
using testing::operator+;

// Turns the counters into one line of text so that the tests can compare two sets with a single
// string comparison. A mismatch then prints all five values by name on both sides, where a direct
// comparison would only say that the structs differ.
std::string Describe(const DecoderCounters& counters)
{
    std::ostringstream text;
    text << "total " << counters.bytes_total << ", accepted " << counters.bytes_accepted << ", rejected "
         << counters.bytes_rejected << ", valid frames " << counters.frames_valid << ", rejected frames "
         << counters.frames_rejected;
    return text.str();
}

// Fills the struct by position, so the arguments must keep the order in which DecoderCounters
// declares its fields. All five have the same type, and the compiler would not notice two of them
// swapped.
DecoderCounters Counters(std::uint64_t total, std::uint64_t accepted, std::uint64_t rejected,
                         std::uint64_t valid_frames, std::uint64_t rejected_frames)
{
    return {total, accepted, rejected, valid_frames, rejected_frames};
}

// What one run of the decoder produced: the completed packets in line order and the counters read
// after the last byte.
struct DecodeResult {
    std::vector<Packet> packets;
    DecoderCounters counters;
};

// Reads packet() right after Feed reports a completed frame, before another byte can change the
// decoder. This path is the reference that the chunked runs are compared with.
DecodeResult DecodeByteByByte(const Bytes& input)
{
    Decoder decoder;
    DecodeResult result;
    for (const std::uint8_t byte : input) {
        if (decoder.Feed(byte)) {
            result.packets.push_back(decoder.packet());
        }
    }
    result.counters = decoder.counters();
    return result;
}

// Feeds the same bytes through FeedChunk in pieces whose sizes repeat in a cycle: sizes {2, 3} cut
// seven bytes into 2, 3 and 2. The list must not be empty, because its size is the divisor, and
// must hold a size above zero, or the loop would never advance. Empty input feeds nothing and
// gives the counters of a fresh decoder.
DecodeResult DecodeInChunks(const Bytes& input, const std::vector<std::size_t>& chunk_sizes)
{
    Decoder decoder;
    DecodeResult result;
    std::span<const std::uint8_t> rest(input);
    std::size_t next = 0;
    while (!rest.empty()) {
        // The minimum cuts the last piece down to what is left, since first() must not ask for
        // more bytes than the span holds.
        const std::size_t size = std::min(rest.size(), chunk_sizes[next++ % chunk_sizes.size()]);
        // The callback copies the packet while it runs, so the result does not depend on what the
        // decoder does with its own packet afterwards.
        decoder.FeedChunk(rest.first(size), [&](const Packet& packet) { result.packets.push_back(packet); });
        rest = rest.subspan(size);
    }
    result.counters = decoder.counters();
    return result;
}

// 0x29B1 is the published check value of the CRC-16 with polynomial 0x1021 and start value 0xFFFF.
// The empty input returns the start value itself, which shows that nothing is inverted at the end.
TEST(Crc16Test, GivesTheStandardCheckValue)
{
    constexpr std::string_view kCheckInput = "123456789";
    const Bytes bytes(kCheckInput.begin(), kCheckInput.end());
    EXPECT_EQ(Crc16(bytes), 0x29B1);
    EXPECT_EQ(Crc16({}), 0xFFFF);
}

// Compares two independent computations of the same CRC. The lengths run past 521 bytes, nine
// header bytes plus 512 data bytes, so they include the longest header and data a packet can have.
// The fixed seed makes a failure repeatable.
TEST(Crc16Test, AgreesWithTheBitwiseDefinitionAtEveryLength)
{
    std::mt19937 random(7);
    for (std::size_t length = 0; length <= 530; ++length) {
        Bytes bytes(length);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        ASSERT_EQ(Crc16(bytes), BitwiseCrc16(bytes)) << "length " << length;
    }
}

// Sets the addresses, ACK, CMD and the used data bytes to 0xFF, so that hardly any zeros interrupt
// the stuffing. Only the first count data bytes are overwritten, and count must fit the data
// array.
Packet AllBytesSet(std::uint16_t count)
{
    Packet packet = MakePacket(0xFFFF, 0xFFFF, count, kEdmCrc16, 0xFF, 0xFF);
    std::fill_n(packet.data.begin(), count, 0xFF);
    return packet;
}

class EncodeTest : public ::testing::TestWithParam<Packet> {};

// Checks the encoder in two ways: against the frame built by the test helper, and by decoding it
// again. The second check would also catch a frame that matches the helper but that the decoder
// cannot read.
TEST_P(EncodeTest, MatchesTheDocumentedFormatAndDecodesBack)
{
    const Packet& packet = GetParam();
    std::array<std::uint8_t, kMaxFrameBytes> out{};
    const std::size_t length = EncodeFrame(packet, out);
    const Bytes frame(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length));

    EXPECT_EQ(frame, Frame(packet));
    ASSERT_LE(length, kMaxLineFrameBytes);
    // A zero inside the stuffed content would end the frame early at the receiver, so exactly the
    // opening and closing bytes may be zero.
    EXPECT_EQ(std::count(frame.begin(), frame.end(), 0x00), 2) << "zeros only as the two delimiters";

    const DecodeResult decoded = DecodeByteByByte(frame);
    ASSERT_EQ(decoded.packets.size(), 1u);
    EXPECT_EQ(decoded.packets[0], packet);
}

// Counts 253 to 255 lie around the 254 non-zero bytes that one code byte can cover. With 512 bytes
// of 0xFF, 516 non-zero bytes in a row follow the zero low byte of the count, which forces two
// full blocks: 523 content bytes, 3 extra code bytes and 2 delimiters give a frame of 528.
INSTANTIATE_TEST_SUITE_P(Packets, EncodeTest,
                         ::testing::Values(MakePacket(4, 1, 5), MakePacket(0, 0, 0), MakePacket(0xFFFF, 0, 1),
                                           MakePacket(0, 0xFFFF, 1), MakePacket(7, 9, 512), MakePacket(7, 9, 253),
                                           MakePacket(7, 9, 254), MakePacket(7, 9, 255), MakePacket(3, 2, 40, kEdmNone),
                                           MakePacket(3, 2, 0, kEdmNone, 0, 0),
                                           MakePacket(3, 2, 5, kEdmCrc16, 255, 255), AllBytesSet(0), AllBytesSet(245),
                                           AllBytesSet(512)),
                         testing::PrintedCaseName());

// A return value of 0 means refusal, as no real frame has that length.
TEST(EncodeRefusalTest, RefusesPacketsThatCannotTravel)
{
    std::array<std::uint8_t, kMaxFrameBytes> out{};
    Packet too_long = MakePacket(4, 1, 5);
    // Only the count is raised, to one above the limit, while the packet itself was built with
    // five bytes. The encoder has to judge the count before it reads the data by it.
    too_long.count = kMaxDataBytes + 1;
    EXPECT_EQ(EncodeFrame(too_long, out), 0u);
    for (const std::uint8_t edm : {1, 2, 3, 5, 255}) {
        // Without the conversion to int the stream would print the byte as a character.
        EXPECT_EQ(EncodeFrame(MakePacket(4, 1, 5, edm), out), 0u) << "edm " << int{edm};
    }
}

// One line situation: the bytes fed, the packets that must come out and the counters afterwards.
// Bytes of a frame still pending appear in the total but in neither accepted nor rejected.
struct DecoderCase {
    const char* name;
    Bytes input;
    std::vector<Packet> packets;
    DecoderCounters counters;
};

// Builds the table afresh on each call; the table test and the chunking test both draw on it. The
// counters are written in terms of frame sizes: five data bytes give 9 + 5 + 2 content bytes, one
// code byte and two delimiters, so g and r are both 19.
std::vector<DecoderCase> DecoderCases()
{
    const Packet command = MakePacket(4, 1, 5);
    const Packet answer = MakePacket(1, 4, 5, kEdmCrc16, 0, 1);
    const Bytes good = Frame(command);
    const Bytes reply = Frame(answer);
    const std::uint64_t g = good.size();
    const std::uint64_t r = reply.size();

    Bytes bad_check_content = Content(command);
    // Index 10 is the second data byte, after nine header bytes. Flipping one bit leaves the old
    // check in place, and the stuffed length stays g.
    bad_check_content[10] ^= 0x01;
    const Bytes bad_check = Stuff(bad_check_content);

    // Drops the closing delimiter and the two bytes before it, so the frame stays open until
    // another zero arrives.
    const Bytes truncated(good.begin(), good.end() - 3);
    Bytes oversize = {0x00};
    oversize.insert(oversize.end(), 600, 0x01);
    oversize.push_back(0x00);

    Bytes stray = good;
    // The inserted zero closes a first piece of 9 bytes and opens a second of 11, so one damaged
    // frame counts as two rejected ones with 20 bytes.
    stray.insert(stray.begin() + 8, 0x00);

    // The header claims six data bytes while the content carries five.
    Bytes count_too_high = Content(command, 6, kEdmCrc16);
    // A sound frame with one more byte after its check.
    const Bytes surplus = Stuff(Content(command) + Bytes{0x77});
    Bytes count_above_limit = Content(MakePacket(4, 1, 0), 513, kEdmCrc16);
    // The bytes go in behind the nine header bytes and ahead of the check, so the length agrees
    // with the claimed 513 and the count itself is what exceeds the limit.
    count_above_limit.insert(count_above_limit.begin() + 9, 513, 0x11);

    const Bytes noise = {0x13, 0x37, 0xC0, 0xFF};
    // Gives two rejected frames, 00 05 00 and 00 42 00, where the last zero is the opening
    // delimiter of the good frame. That makes 6 rejected bytes and leaves g - 1 accepted.
    const Bytes noise_with_zeros = {0x00, 0x05, 0x00, 0x00, 0x42};
    const Bytes without_opening(good.begin() + 1, good.end());

    const Packet empty = MakePacket(0, 0, 0, kEdmCrc16, 0, 0);
    const Packet longest = MakePacket(0xFFFE, 0xFFFF, 512, kEdmCrc16, 2, 0);
    const Packet unchecked = MakePacket(4, 1, 5, kEdmNone);
    const Packet limits = MakePacket(0xFFFF, 0, 1, kEdmCrc16, 255, 255);
    const auto size = [](const Packet& packet) { return static_cast<std::uint64_t>(Frame(packet).size()); };

    return {
        {"valid frame", good, {command}, Counters(g, g, 0, 1, 0)},
        {"addresses, ACK and CMD at their limits",
         Frame(limits),
         {limits},
         Counters(size(limits), size(limits), 0, 1, 0)},
        {"no data bytes", Frame(empty), {empty}, Counters(size(empty), size(empty), 0, 1, 0)},
        {"512 data bytes", Frame(longest), {longest}, Counters(size(longest), size(longest), 0, 1, 0)},
        {"no error detection", Frame(unchecked), {unchecked}, Counters(size(unchecked), size(unchecked), 0, 1, 0)},
        {"bad check", bad_check, {}, Counters(g, 0, g, 0, 1)},
        // The next frame's opening delimiter ends the truncated one.
        {"truncated frame then a valid one",
         truncated + reply,
         {answer},
         Counters(truncated.size() + r, r - 1, truncated.size() + 1, 1, 1)},
        {"oversize frame then a valid one", oversize + reply, {answer}, Counters(602 + r, r, 602, 1, 1)},
        {"stray delimiter inside a frame", stray + reply, {answer}, Counters(g + 1 + r, r, g + 1, 1, 2)},
        {"noise then a valid frame", noise + good, {command}, Counters(4 + g, g - 1, 5, 1, 1)},
        {"noise with delimiters then a valid frame",
         noise_with_zeros + good,
         {command},
         Counters(5 + g, g - 1, 6, 1, 2)},
        {"two frames in one chunk", good + reply, {command, answer}, Counters(g + r, g + r, 0, 2, 0)},
        {"surplus delimiters are fill", Bytes{0x00, 0x00, 0x00} + good, {command}, Counters(g + 3, g, 3, 1, 0)},
        {"frame without opening delimiter", without_opening, {command}, Counters(g - 1, g - 1, 0, 1, 0)},
        {"count says more than the frame holds",
         Stuff(count_too_high),
         {},
         Counters(Stuff(count_too_high).size(), 0, Stuff(count_too_high).size(), 0, 1)},
        {"a byte after the check", surplus, {}, Counters(surplus.size(), 0, surplus.size(), 0, 1)},
        {"count above 512",
         Stuff(count_above_limit),
         {},
         Counters(Stuff(count_above_limit).size(), 0, Stuff(count_above_limit).size(), 0, 1)},
        {"unsupported EDM",
         Stuff(Content(command, 5, 1)),
         {},
         Counters(Stuff(Content(command, 5, 1)).size(), 0, Stuff(Content(command, 5, 1)).size(), 0, 1)},
        {"code byte beyond the frame end", Bytes{0x00, 0x05, 0x11, 0x22, 0x00}, {}, Counters(5, 0, 5, 0, 1)},
        {"shorter than a header", Stuff({1, 2, 3}), {}, Counters(6, 0, 6, 0, 1)},
        {"unfinished frame stays pending", truncated, {}, Counters(truncated.size(), 0, 0, 0, 0)},
    };
}

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// DecoderCase.
void PrintTo(const DecoderCase& row, std::ostream* out) { *out << row.name; }

class DecoderTableTest : public ::testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderTableTest, GivesThePacketsAndCounters)
{
    const DecoderCase& row = GetParam();
    const DecodeResult byte_by_byte = DecodeByteByByte(row.input);
    EXPECT_EQ(byte_by_byte.packets, row.packets);
    EXPECT_EQ(Describe(byte_by_byte.counters), Describe(row.counters));

    // One chunk as long as the whole input must give the same outcome as single bytes.
    const DecodeResult at_once = DecodeInChunks(row.input, {row.input.size()});
    EXPECT_EQ(at_once.packets, row.packets);
    EXPECT_EQ(Describe(at_once.counters), Describe(row.counters));
}

INSTANTIATE_TEST_SUITE_P(Cases, DecoderTableTest, ::testing::ValuesIn(DecoderCases()), testing::PrintedCaseName());

TEST(DecoderChunkingTest, AnyChunkingGivesTheSamePacketsAndCounters)
{
    std::mt19937 random(20240611);
    Bytes stream;
    for (const DecoderCase& row : DecoderCases()) {
        // Every row is followed by 40 noise bytes, about a quarter of them zeros, so frames also
        // begin and end at places the table does not list.
        stream = stream + row.input;
        for (int index = 0; index < 40; ++index) {
            stream.push_back(static_cast<std::uint8_t>(random() % 4 == 0 ? 0 : random()));
        }
    }
    stream = stream + Frame(MakePacket(4, 1, 5));

    const DecodeResult expected = DecodeByteByByte(stream);
    // Guards against a comparison of nearly empty results. The table rows whose good frame has its
    // own opening delimiter already give more than ten packets, whatever noise precedes them.
    ASSERT_GE(expected.packets.size(), 10u);
    const std::vector<std::vector<std::size_t>> chunkings = {{stream.size()}, {1}, {2, 3}, {7, 1, 600, 13}};
    for (const auto& chunk_sizes : chunkings) {
        const DecodeResult chunked = DecodeInChunks(stream, chunk_sizes);
        EXPECT_EQ(chunked.packets, expected.packets);
        EXPECT_EQ(Describe(chunked.counters), Describe(expected.counters));
    }
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<std::size_t> chunk_sizes(16);
        for (auto& chunk_size : chunk_sizes) {
            // Sizes run from 1 to 700, so a chunk is never empty and may be longer than a whole
            // frame.
            chunk_size = 1 + random() % 700;
        }
        const DecodeResult chunked = DecodeInChunks(stream, chunk_sizes);
        EXPECT_EQ(chunked.packets, expected.packets) << "trial " << trial;
        EXPECT_EQ(Describe(chunked.counters), Describe(expected.counters)) << "trial " << trial;
    }
}

TEST(DecoderTest, ClearsDataBeyondCountLeftByALongerPacket)
{
    Decoder decoder;
    const Packet longer = MakePacket(4, 1, 300);
    const Packet shorter = MakePacket(4, 1, 2);
    // Data bytes 2 to 299 of the first packet would show up in the second if the decoder kept
    // them, and the comparison with the shorter packet would fail.
    const Bytes stream = Frame(longer) + Frame(shorter);
    std::vector<Packet> packets;
    decoder.FeedChunk(stream, [&](const Packet& packet) { packets.push_back(packet); });
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1], shorter);
}

}  // namespace
}  // namespace telk
