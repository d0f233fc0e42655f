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

INSTANTIATE_TEST_SUITE_P(
    Frames, RejectTest,
    ::testing::Values(RejectCase{"BadCheck", WithByte(kWorkedLine, 17, 0x46)},
                      RejectCase{"CountTooLarge", testing::Stuff(testing::Content(kRequest, 6, kEdmCrc16))},
                      RejectCase{"CountTooSmall", testing::Stuff(testing::Content(kRequest, 4, kEdmCrc16))},
                      RejectCase{"CountAboveTheLimit", testing::Stuff(testing::Content(kRequest, 513, kEdmCrc16))},
                      RejectCase{"UndefinedEdm", testing::Stuff(testing::Content(kRequest, 5, 1))},
                      RejectCase{"CodePastTheDelimiter", WithByte(kWorkedLine, 15, 0x05)},
                      RejectCase{"ShorterThanAHeader", Bytes{0x00, 0x04, 0x04, 0x01, 0x01, 0x00}},
                      RejectCase{"Overlong", Bytes{0x00} + Bytes(700, 0x11) + Bytes{0x00}},
                      RejectCase{"NoiseBeforeTheFrame", Bytes{0x13, 0x37, 0x42}}),
    [](const auto& info) { return info.param.name; });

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
