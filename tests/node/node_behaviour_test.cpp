// The simulated node's answers to single requests, its registers, and its
// scan packets on an injected clock.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "node_behaviour.h"
#include "packets.h"

namespace telk::node {
namespace {

using testing::Answer;
using testing::Command;
using testing::kConsole;
using testing::kNode;
using testing::PacketWith;

constexpr Millis kStart{5000};

struct AnswerCase {
    std::string name;
    Packet request;
    std::optional<Packet> answer;
};

void PrintTo(const AnswerCase& row, std::ostream* out) { *out << row.name; }

class AnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(AnswerTest, AnswersAsDocumented)
{
    NodeBehaviour node;
    EXPECT_EQ(node.Handle(GetParam().request, kStart), GetParam().answer);
}

Packet WithSource(Packet packet, std::uint16_t source)
{
    packet.source = source;
    return packet;
}

Packet WithDestination(Packet packet, std::uint16_t destination)
{
    packet.destination = destination;
    return packet;
}

Packet WithoutAnswerWanted(Packet packet)
{
    packet.ack = kAckNoneOrPositive;
    return packet;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AnswerTest,
    ::testing::Values(
        AnswerCase{"ReadRow0", Command({16, 0, 0, 0, 0}), Answer(0, 1, {16, 0, 0, 0, 0})},
        AnswerCase{"ReadRow3FromTheCommandByteAlone", Command({19}), Answer(0, 1, {19, 0, 0, 0, 0})},
        AnswerCase{"ReadBelowTheRowsIsRefused", Command({15, 0, 0, 0, 0}), Answer(2, 1, {15, 0, 0, 0, 0})},
        AnswerCase{"ReadAboveTheRowsIsRefused", Command({20, 0, 0, 0, 0}), Answer(2, 1, {20, 0, 0, 0, 0})},
        AnswerCase{"WriteRow1AnswersTheStoredRow", Command({145, 1, 2, 3, 255}), Answer(0, 1, {145, 1, 2, 3, 255})},
        AnswerCase{"WriteAboveTheRowsIsRefused", Command({148, 1, 2, 3, 4}), Answer(2, 1, {148, 1, 2, 3, 4})},
        AnswerCase{"WriteWithTooFewBytesIsRefused", Command({146, 1, 2}), Answer(2, 1, {146, 1, 2})},
        AnswerCase{"PingEchoes", Command({128, 0, 0, 0, 0}), Answer(0, 1, {128, 0, 0, 0, 0})},
        AnswerCase{"PingEchoesEveryByte", Command({128, 9, 8, 7, 6, 5}), Answer(0, 1, {128, 9, 8, 7, 6, 5})},
        AnswerCase{"ScanStartIsConfirmed", Command({255, 0, 0, 0, 0}), Answer(0, 1, {255, 0, 0, 0, 0})},
        AnswerCase{"ScanStopIsConfirmed", Command({254, 0, 0, 0, 0}), Answer(0, 1, {254, 0, 0, 0, 0})},
        AnswerCase{"SetAddressAnswersFromTheNewAddress", Command({160, 0x34, 0x12, 0, 0}),
                   PacketWith(kConsole, 0x1234, 0, 1, {160, 0x34, 0x12, 0, 0})},
        AnswerCase{"SetAddressToBroadcastIsRefused", Command({160, 0xFF, 0xFF, 0, 0}),
                   Answer(2, 1, {160, 0xFF, 0xFF, 0, 0})},
        AnswerCase{"SetAddressWithoutBothBytesIsRefused", Command({160, 9}), Answer(2, 1, {160, 9})},
        AnswerCase{"UnknownCommandIsRefused", Command({77, 1, 2, 3, 4}), Answer(2, 1, {77, 1, 2, 3, 4})},
        AnswerCase{"CommandWithoutBytesIsRefused", Command({}), Answer(2, 1, {})},
        AnswerCase{"DataPacketIsEchoedAsData", PacketWith(kNode, kConsole, 1, 0, {42, 0, 0, 0, 0}),
                   Answer(0, 0, {42, 0, 0, 0, 0})},
        AnswerCase{"AnswerGoesToTheAsker", WithSource(Command({16, 0, 0, 0, 0}), 300),
                   WithDestination(Answer(0, 1, {16, 0, 0, 0, 0}), 300)},
        AnswerCase{"NoAnswerUnlessAsked", WithoutAnswerWanted(Command({16, 0, 0, 0, 0})), std::nullopt},
        AnswerCase{"OtherAddressIgnored", WithDestination(Command({16, 0, 0, 0, 0}), 5), std::nullopt},
        AnswerCase{"BroadcastNotAnswered", WithDestination(Command({128, 0, 0, 0, 0}), kBroadcastAddress),
                   std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(RegisterTest, WrittenRowReadsBackAndLeavesTheOthers)
{
    NodeBehaviour node;
    ASSERT_TRUE(node.Handle(Command({146, 7, 0, 255, 42}), kStart));
    EXPECT_EQ(node.Handle(Command({18, 0, 0, 0, 0}), kStart), Answer(0, 1, {18, 7, 0, 255, 42}));
    EXPECT_EQ(node.Handle(Command({17, 0, 0, 0, 0}), kStart), Answer(0, 1, {17, 0, 0, 0, 0}));
    EXPECT_EQ(node.Handle(Command({146, 1, 2, 3, 4}), kStart), Answer(0, 1, {146, 1, 2, 3, 4}));
    EXPECT_EQ(node.Handle(Command({18, 0, 0, 0, 0}), kStart), Answer(0, 1, {18, 1, 2, 3, 4}));
}

struct SilentWriteCase {
    std::string name;
    Packet request;
    RegisterRow row0_after;
};

void PrintTo(const SilentWriteCase& row, std::ostream* out) { *out << row.name; }

class SilentWriteTest : public ::testing::TestWithParam<SilentWriteCase> {};

// Unanswered requests are still carried out, unless they are for another node.
TEST_P(SilentWriteTest, StoresOnlyWhatIsForThisNode)
{
    NodeBehaviour node;
    EXPECT_FALSE(node.Handle(GetParam().request, kStart));
    EXPECT_EQ(node.RegisterBytes()[0], GetParam().row0_after);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SilentWriteTest,
    ::testing::Values(SilentWriteCase{"NoAnswerWanted", WithoutAnswerWanted(Command({144, 1, 2, 3, 4})), {1, 2, 3, 4}},
                      SilentWriteCase{
                          "Broadcast", WithDestination(Command({144, 1, 2, 3, 4}), kBroadcastAddress), {1, 2, 3, 4}},
                      SilentWriteCase{"OtherAddress", WithDestination(Command({144, 1, 2, 3, 4}), 5), {0, 0, 0, 0}},
                      SilentWriteCase{"ShortWrite", WithoutAnswerWanted(Command({144, 1, 2, 3})), {0, 0, 0, 0}}),
    [](const auto& info) { return info.param.name; });

TEST(AddressTest, AnswersOnlyToItsOwnAddress)
{
    BehaviourOptions options;
    options.address = 9;
    NodeBehaviour node(options);
    EXPECT_FALSE(node.Handle(Command({16, 0, 0, 0, 0}), kStart));
    const auto answer = node.Handle(WithDestination(Command({16, 0, 0, 0, 0}), 9), kStart);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->source, 9);
}

TEST(AddressTest, SetAddressMovesTheNode)
{
    NodeBehaviour node;
    ASSERT_TRUE(node.Handle(Command({160, 9, 0, 0, 0}), kStart));
    EXPECT_EQ(node.Address(), 9);
    EXPECT_FALSE(node.Handle(Command({16, 0, 0, 0, 0}), kStart));
    EXPECT_EQ(node.Handle(WithDestination(Command({16, 0, 0, 0, 0}), 9), kStart),
              PacketWith(kConsole, 9, 0, 1, {16, 0, 0, 0, 0}));
}

// With one node on the line, a broadcast reaches a node whose address is
// unknown.
TEST(AddressTest, BroadcastSetAddressIsCarriedOutSilently)
{
    NodeBehaviour node;
    EXPECT_FALSE(node.Handle(WithDestination(Command({160, 9, 0, 0, 0}), kBroadcastAddress), kStart));
    EXPECT_EQ(node.Address(), 9);
}

class ScanTest : public ::testing::Test {
protected:
    static constexpr Millis kPeriod{100};
    static constexpr std::uint16_t kAsker = 7;

    void StartScan(Millis at, std::uint8_t ack = kAckRequested)
    {
        Packet start = WithSource(Command({255, 0, 0, 0, 0}), kAsker);
        start.ack = ack;
        node.Handle(start, at);
    }

    NodeBehaviour node{{.address = kNode, .scan_period = kPeriod}};
};

TEST_F(ScanTest, SendsDataPacketsToTheAskerEveryPeriod)
{
    StartScan(kStart);
    EXPECT_FALSE(node.Tick(kStart));
    EXPECT_FALSE(node.Tick(kStart + kPeriod - Millis(1)));
    EXPECT_EQ(node.NextScanDue(), kStart + kPeriod);

    const auto first = node.Tick(kStart + kPeriod);
    EXPECT_EQ(first, PacketWith(kAsker, kNode, 0, 0, {0, 0, 0, 0, 0}));
    EXPECT_FALSE(node.Tick(kStart + kPeriod));
    const auto second = node.Tick(kStart + 2 * kPeriod);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->data[0], 1);
}

TEST_F(ScanTest, LateTickGivesOnePacketAndNoBurst)
{
    StartScan(kStart);
    EXPECT_TRUE(node.Tick(kStart + 5 * kPeriod + Millis(30)));
    EXPECT_FALSE(node.Tick(kStart + 5 * kPeriod + Millis(30)));
    EXPECT_EQ(node.NextScanDue(), kStart + 6 * kPeriod + Millis(30));
}

TEST_F(ScanTest, TickAFewPeriodsLateCatchesUp)
{
    StartScan(kStart);
    const Millis late = kStart + 4 * kPeriod;
    for (int packet = 0; packet < 4; ++packet) ASSERT_TRUE(node.Tick(late)) << packet;
    EXPECT_FALSE(node.Tick(late));
    EXPECT_EQ(node.NextScanDue(), kStart + 5 * kPeriod);
}

TEST_F(ScanTest, StopEndsThePackets)
{
    StartScan(kStart);
    ASSERT_TRUE(node.Tick(kStart + kPeriod));
    EXPECT_EQ(node.Handle(Command({254, 0, 0, 0, 0}), kStart + kPeriod + Millis(10)), Answer(0, 1, {254, 0, 0, 0, 0}));
    EXPECT_FALSE(node.Scanning());
    EXPECT_FALSE(node.NextScanDue());
    EXPECT_FALSE(node.Tick(kStart + 10 * kPeriod));
}

TEST_F(ScanTest, StartsAlsoWhenNoAnswerIsWanted)
{
    StartScan(kStart, kAckNoneOrPositive);
    EXPECT_TRUE(node.Tick(kStart + kPeriod));
}

TEST_F(ScanTest, PacketsCarryRow0AsItIsNow)
{
    StartScan(kStart);
    node.Handle(Command({144, 9, 8, 7, 6}), kStart + Millis(1));
    const auto packet = node.Tick(kStart + kPeriod);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->data[1], 9);
    EXPECT_EQ(packet->data[4], 6);
}

// The console would file a positive packet starting with 16..19 into that
// register row's result boxes.
TEST_F(ScanTest, FirstByteChangesAndNeverLooksLikeARegisterRead)
{
    StartScan(kStart);
    std::optional<std::uint8_t> previous;
    for (int index = 1; index <= 600; ++index) {
        const auto packet = node.Tick(kStart + index * kPeriod);
        ASSERT_TRUE(packet);
        const std::uint8_t value = packet->data[0];
        EXPECT_FALSE(value >= 16 && value <= 19) << "packet " << index;
        if (previous) {
            EXPECT_NE(value, *previous) << "packet " << index;
        }
        previous = value;
    }
}

}  // namespace
}  // namespace telk::node
