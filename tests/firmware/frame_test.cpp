// The firmware's frame decoder and encoder: the documented worked example,
// agreement with the packet library's codec over every run shape, and the
// frames a node must reject without losing the next one.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "codec.h"
#include "frame.h"
#include "packets.h"
#include "node_behaviour.h"

namespace telk {
namespace {

using testing::Bytes;
using testing::operator+;

// The console's default command to node 4, as the protocol page spells it.
const Bytes kWorkedContent = {0x04, 0x00, 0x01, 0x00, 0x05, 0x00, 0x04, 0x01,
                              0x01, 0x80, 0x00, 0x00, 0x00, 0x00, 0xB6, 0x45};
const Bytes kWorkedLine = {0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01,
                           0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x45, 0x00};

class Reader {
public:
    Reader() { frame_reader_init(&reader_, content_.data()); }

    // Every result other than "pending", with the packets of valid frames.
    std::vector<std::optional<Packet>> Feed(const Bytes& bytes)
    {
        std::vector<std::optional<Packet>> results;
        for (const std::uint8_t byte : bytes) {
            node_packet view{};
            switch (frame_reader_feed(&reader_, byte, &view)) {
            case FRAME_PENDING:
                break;
            case FRAME_REJECTED:
                results.emplace_back(std::nullopt);
                break;
            case FRAME_VALID: {
                Packet packet;
                node::TakeHeader(view, packet);
                std::copy_n(view.data, view.count, packet.data.begin());
                results.emplace_back(packet);
                break;
            }
            }
        }
        return results;
    }

private:
    std::array<std::uint8_t, FRAME_MAX_CONTENT_BYTES> content_{};
    frame_reader reader_{};
};

Bytes Send(const Bytes& content)
{
    Bytes line;
    frame_send(
        content.data(), static_cast<std::uint16_t>(content.size()),
        [](std::uint8_t byte, void* out) { static_cast<Bytes*>(out)->push_back(byte); }, &line);
    return line;
}

TEST(FrameTest, WorkedExampleDecodes)
{
    Reader reader;
    const auto results = reader.Feed(kWorkedLine);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0]);
    EXPECT_EQ(results[0]->destination, 4);
    EXPECT_EQ(results[0]->source, 1);
    EXPECT_EQ(results[0]->count, 5);
    EXPECT_EQ(results[0]->ack, 1);
    EXPECT_EQ(results[0]->cmd, 1);
    EXPECT_EQ(results[0]->data[0], 0x80);
}

TEST(FrameTest, WorkedExampleEncodes)
{
    EXPECT_EQ(Send(kWorkedContent), kWorkedLine);
    std::array<std::uint8_t, FRAME_MAX_CONTENT_BYTES> content{};
    std::copy(kWorkedContent.begin() + FRAME_HEADER_BYTES, kWorkedContent.end() - 2,
              content.begin() + FRAME_HEADER_BYTES);
    node_packet packet{4, 1, 5, 4, 1, 1, content.data() + FRAME_HEADER_BYTES};
    ASSERT_EQ(frame_build(&packet, content.data()), kWorkedContent.size());
    EXPECT_TRUE(std::equal(kWorkedContent.begin(), kWorkedContent.end(), content.begin()));
}

TEST(FrameTest, CrcCheckValue)
{
    const std::string digits = "123456789";
    EXPECT_EQ(frame_crc16(reinterpret_cast<const std::uint8_t*>(digits.data()), 9), 0x29B1);
}

struct ShapeCase {
    std::string name;
    std::uint16_t count;
    int zero_every;  // 0: no zero in the data
};

void PrintTo(const ShapeCase& row, std::ostream* out) { *out << row.name; }

class ShapeTest : public ::testing::TestWithParam<ShapeCase> {
protected:
    static Packet Make(const ShapeCase& shape)
    {
        Packet packet = testing::MakePacket(0x0102, 0x0304, shape.count);
        for (std::uint16_t i = 0; i < shape.count; ++i) {
            const bool zero = shape.zero_every != 0 && i % shape.zero_every == 0;
            packet.data[i] = zero ? 0 : static_cast<std::uint8_t>(1 + i % 255);
        }
        return packet;
    }
};

// The library's codec is the second implementation: both must put the same
// bytes on the line and read each other's frames.
TEST_P(ShapeTest, MatchesThePacketLibrary)
{
    const Packet packet = Make(GetParam());
    std::array<std::uint8_t, kMaxFrameBytes> library_line{};
    const std::size_t length = EncodeFrame(packet, library_line);
    const Bytes expected(library_line.begin(), library_line.begin() + static_cast<std::ptrdiff_t>(length));

    EXPECT_EQ(Send(testing::Content(packet)), expected);
    Reader reader;
    const auto results = reader.Feed(expected);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], packet);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTest,
                         ::testing::Values(ShapeCase{"NoData", 0, 0}, ShapeCase{"Request", 5, 0},
                                           ShapeCase{"AllZero", 40, 1}, ShapeCase{"RunEndsAtTheFirst254", 245, 0},
                                           ShapeCase{"RunOf254ThenZero", 254, 246}, ShapeCase{"ExactFullRuns", 499, 0},
                                           ShapeCase{"LongestNoZero", 512, 0},
                                           ShapeCase{"LongestSparseZeros", 512, 100},
                                           ShapeCase{"LongestAllZero", 512, 1}),
                         [](const auto& info) { return info.param.name; });

Bytes GoodFrame() { return testing::Frame(testing::MakePacket(4, 1, 5)); }

struct RejectCase {
    std::string name;
    Bytes line;
};

void PrintTo(const RejectCase& row, std::ostream* out) { *out << row.name; }

class RejectTest : public ::testing::TestWithParam<RejectCase> {};

// Each bad frame is rejected once, and the frame after it still arrives.
TEST_P(RejectTest, RejectsAndResynchronises)
{
    Reader reader;
    const auto results = reader.Feed(GetParam().line + GoodFrame());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0]);
    EXPECT_TRUE(results[1]);
}

Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value)
{
    bytes.at(at) = value;
    return bytes;
}

const Packet kRequest = testing::MakePacket(4, 1, 5);
const Packet kShortRequest = testing::MakePacket(4, 1, 4);

// Only the length tells these from good frames: the check (when there is
// one) is right over the header and the NDB data bytes it names.
Bytes WithCheckedContentThen(const Packet& packet, const Bytes& extra)
{
    return testing::Stuff(testing::Content(packet, packet.count, kEdmCrc16) + extra);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RejectTest,
    ::testing::Values(RejectCase{"BadCheck", WithByte(kWorkedLine, 17, 0x46)},
                      RejectCase{"CountTooLarge", testing::Stuff(testing::Content(kRequest, 6, kEdmCrc16))},
                      RejectCase{"CountTooSmall", testing::Stuff(testing::Content(kRequest, 4, kEdmCrc16))},
                      RejectCase{"ByteAfterTheCheck", WithCheckedContentThen(kShortRequest, {0x77})},
                      RejectCase{"ZeroAfterTheCheck", WithCheckedContentThen(kShortRequest, {0x00})},
                      RejectCase{"UncheckedCountTooSmall",
                                 testing::Stuff(testing::Content(testing::MakePacket(4, 1, 5, kEdmNone), 4, kEdmNone))},
                      RejectCase{"UncheckedCountTooLarge",
                                 testing::Stuff(testing::Content(testing::MakePacket(4, 1, 5, kEdmNone), 6, kEdmNone))},
                      RejectCase{"CountAboveTheLimit", testing::Stuff(testing::Content(kRequest, 513, kEdmCrc16))},
                      RejectCase{"UndefinedEdm", testing::Stuff(testing::Content(kRequest, 5, 1))},
                      RejectCase{"CodePastTheDelimiter", WithByte(kWorkedLine, 15, 0x05)},
                      RejectCase{"ShorterThanAHeader", Bytes{0x00, 0x04, 0x04, 0x01, 0x01, 0x00}},
                      RejectCase{"Overlong", Bytes{0x00} + Bytes(700, 0x11) + Bytes{0x00}},
                      RejectCase{"NoiseBeforeTheFrame", Bytes{0x13, 0x37, 0x42}}),
    [](const auto& info) { return info.param.name; });

// The firmware's answering path as main.c runs it: the decoded request
// turned into its answer by the node core in the same buffer, the header and
// check written around it, and the frame stuffed onto the line. The expected
// lines are docs/line-protocol.md's examples, with their checks computed
// apart from this code (CRC-16/CCITT-FALSE) and stuffed by hand.
struct AnswerCase {
    std::string name;
    Bytes request;
    Bytes answer;
};

void PrintTo(const AnswerCase& row, std::ostream* out) { *out << row.name; }

class AnswerLineTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerLineTest, IsTheDocumentedFrame)
{
    node_core core;
    node_core_init(&core, 4);
    const std::uint8_t row0[] = {1, 2, 3, 4};
    std::copy(std::begin(row0), std::end(row0), core.registers[0]);
    std::array<std::uint8_t, FRAME_MAX_CONTENT_BYTES> content{};
    frame_reader reader;
    frame_reader_init(&reader, content.data());
    node_packet packet{};
    frame_result result = FRAME_PENDING;
    for (const std::uint8_t byte : GetParam().request) result = frame_reader_feed(&reader, byte, &packet);
    ASSERT_EQ(result, FRAME_VALID);
    ASSERT_TRUE(node_core_handle(&core, &packet) & NODE_ANSWER);
    const std::uint16_t length = frame_build(&packet, content.data());
    EXPECT_EQ(Send(Bytes(content.begin(), content.begin() + length)), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, AnswerLineTest,
    ::testing::Values(
        // The worked example, the console's default command 128: ACK 0, data echoed.
        AnswerCase{"DefaultCommand", kWorkedLine,
                   {0x00, 0x02, 0x01, 0x02, 0x04, 0x02, 0x05, 0x02, 0x04, 0x03,
                    0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB2, 0x75, 0x00}},
        // The page's register answer: row 0 read from node 4 holding 1 2 3 4.
        AnswerCase{"ReadRow0",
                   {0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01,
                    0x01, 0x10, 0x01, 0x01, 0x01, 0x03, 0x3C, 0x63, 0x00},
                   {0x00, 0x02, 0x01, 0x02, 0x04, 0x02, 0x05, 0x02, 0x04, 0x09,
                    0x01, 0x10, 0x01, 0x02, 0x03, 0x04, 0x3B, 0x5E, 0x00}}),
    [](const auto& info) { return info.param.name; });

// A scan packet has a buffer of its own; the same page's layout, CMD 0,
// sample value 0 and row 0.
TEST(FrameTest, ScanPacketIsTheDocumentedFrame)
{
    node_core core;
    node_core_init(&core, 4);
    const std::uint8_t row0[] = {1, 2, 3, 4};
    std::copy(std::begin(row0), std::end(row0), core.registers[0]);
    core.scanning = 1;
    core.scan_target = 1;
    std::array<std::uint8_t, FRAME_HEADER_BYTES + NODE_ANSWER_DATA_BYTES + FRAME_CRC_BYTES> content{};
    node_packet scan{};
    scan.data = content.data() + FRAME_HEADER_BYTES;
    node_core_scan_packet(&core, &scan);
    const std::uint16_t length = frame_build(&scan, content.data());
    EXPECT_EQ(Send(Bytes(content.begin(), content.begin() + length)),
              (Bytes{0x00, 0x02, 0x01, 0x02, 0x04, 0x02, 0x05, 0x02, 0x04, 0x01, 0x01, 0x07, 0x01, 0x02, 0x03, 0x04,
                     0xC1, 0x1F, 0x00}));
}

TEST(FrameTest, EmptyFramesAreNothing)
{
    Reader reader;
    EXPECT_TRUE(reader.Feed({0x00, 0x00, 0x00}).empty());
    const auto results = reader.Feed(GoodFrame() + Bytes{0x00} + GoodFrame());
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0] && results[1]);
}

TEST(FrameTest, UncheckedFramesAreAccepted)
{
    Reader reader;
    const Packet packet = testing::MakePacket(4, 1, 5, kEdmNone);
    const auto results = reader.Feed(testing::Frame(packet));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], packet);
}

}  // namespace
}  // namespace telk
