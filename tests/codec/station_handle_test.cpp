// Tests of the TelkStation* entry points: stations of the caller's own that
// share nothing with each other or with the default station, and the NULL
// handle that every call refuses.
#include "telk_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "global_station.h"
#include "packets.h"
#include "worked_example.h"

namespace telk {
namespace {

using testing::ConsoleCommand;
using testing::kConsoleCommandFrame;

using testing::Bytes;

using StationHandle = std::unique_ptr<TelkStation, decltype(&TelkStationFree)>;

StationHandle MakeStation()
{
    StationHandle station(TelkStationCreate(), &TelkStationFree);
    EXPECT_NE(station, nullptr);
    return station;
}


Bytes TakeFrame(TelkStation* station)
{
    TxFrame frame{};
    EXPECT_EQ(TelkStationGetTXPacket(station, &frame), 1);
    return Bytes(frame.Data, frame.Data + frame.Length);
}

LinkStatistics StatisticsOf(TelkStation* station)
{
    LinkStatistics statistics{};
    EXPECT_EQ(TelkStationGetStatistics(station, &statistics), 1);
    return statistics;
}

class StationHandleTest : public ::testing::Test {
protected:
    void SetUp() override { ReplaceGlobalStation(SystemClock()); }
    void TearDown() override { ReplaceGlobalStation(SystemClock()); }
};

TEST_F(StationHandleTest, ConsoleAndNodeStationsTalkWithoutTouchingTheDefaultOne)
{
    const StationHandle console = MakeStation();
    const StationHandle node = MakeStation();
    ASSERT_EQ(SetMyAddress(4), 1);
    ASSERT_EQ(TelkStationSetMyAddress(console.get(), 1), 1);
    ASSERT_EQ(TelkStationSetMyAddress(node.get(), 4), 1);

    const TxRequest request = ConsoleCommand();
    ASSERT_EQ(TelkStationSendData(console.get(), &request), 1);
    const Bytes frame = TakeFrame(console.get());
    EXPECT_EQ(frame, kConsoleCommandFrame);
    EXPECT_EQ(TelkStationRXBytesIn(node.get(), frame.data(), static_cast<int16_t>(frame.size())),
              static_cast<int16_t>(frame.size()));

    PacketRecord received{};
    ASSERT_EQ(TelkStationGetRXData(node.get(), &received), 1);
    EXPECT_EQ(received.SAD, 1);
    EXPECT_EQ(received.DAD, 4);
    EXPECT_EQ(received.DB[0], 128);
    EXPECT_EQ(TelkStationGetRXData(console.get(), &received), 0) << "the console heard nothing";

    // The node's answer travels back byte by byte.
    TxRequest answer = ConsoleCommand();
    answer.DAD = 1;
    answer.ACK = 0;
    answer.DB[1] = 42;
    ASSERT_EQ(TelkStationSendData(node.get(), &answer), 1);
    int completed = 0;
    for (const std::uint8_t byte : TakeFrame(node.get())) {
        completed += TelkStationRXByteIn(console.get(), byte);
    }
    EXPECT_EQ(completed, 1);
    PacketRecord answers[2]{};
    ASSERT_EQ(TelkStationGetRXDataBatch(console.get(), answers, 2), 1);
    EXPECT_EQ(answers[0].SAD, 4);
    EXPECT_EQ(answers[0].DB[1], 42);
    EXPECT_EQ(TelkStationGetSPYDataBatch(console.get(), answers, 2), 2) << "own command and the answer";
    EXPECT_EQ(answers[0].SAD, 1);
    EXPECT_EQ(answers[1].SAD, 4);

    const LinkStatistics console_figures = StatisticsOf(console.get());
    EXPECT_EQ(console_figures.TransmittedPackets, 1);
    EXPECT_EQ(console_figures.ReceivedPackets, 1);
    const LinkStatistics node_figures = StatisticsOf(node.get());
    EXPECT_EQ(node_figures.TransmittedPackets, 1);
    EXPECT_EQ(node_figures.ReceivedPackets, 1);
    EXPECT_EQ(node_figures.ReceivedBytes, static_cast<std::int32_t>(kConsoleCommandFrame.size()));

    LinkStatistics default_figures{};
    ASSERT_EQ(GetStatistics(&default_figures), 1);
    EXPECT_EQ(default_figures.TotalPackets, 0);
    EXPECT_EQ(default_figures.TotalBytes, 0);
    TxFrame nothing{};
    EXPECT_EQ(GetTXPacket(&nothing), 0);
    EXPECT_EQ(GetSPYData(&received), 0);
}

TEST_F(StationHandleTest, EachStationKeepsItsOwnAddressQueuesAndHalfFrame)
{
    const StationHandle first = MakeStation();
    const StationHandle second = MakeStation();
    ASSERT_EQ(TelkStationSetMyAddress(first.get(), 4), 1);
    ASSERT_EQ(TelkStationSetMyAddress(second.get(), 5), 1);
    ASSERT_EQ(SetMyAddress(4), 1);

    // Half a frame on the first and on the default station must not open a
    // frame on the second.
    const Bytes& frame = kConsoleCommandFrame;
    for (std::size_t index = 0; index < frame.size() / 2; ++index) {
        TelkStationRXByteIn(first.get(), frame[index]);
        RXByteIn(frame[index]);
    }
    EXPECT_EQ(TelkStationRXBytesIn(second.get(), frame.data(), static_cast<int16_t>(frame.size())),
              static_cast<int16_t>(frame.size()));
    PacketRecord packet{};
    EXPECT_EQ(TelkStationGetRXData(second.get(), &packet), 0) << "addressed to 4, not to 5";
    ASSERT_EQ(TelkStationGetSPYData(second.get(), &packet), 1);
    EXPECT_EQ(TelkStationGetSPYData(first.get(), &packet), 0);

    // The rest completes the first station's frame, for its own address.
    int completed = 0;
    for (std::size_t index = frame.size() / 2; index < frame.size(); ++index) {
        completed += TelkStationRXByteIn(first.get(), frame[index]);
    }
    EXPECT_EQ(completed, 1);
    ASSERT_EQ(TelkStationGetRXData(first.get(), &packet), 1);
    EXPECT_EQ(packet.DAD, 4);
    EXPECT_EQ(GetRXData(&packet), 0) << "the default station still waits for its frame's end";

    // A full transmit queue on one station leaves room on another.
    const TxRequest request = ConsoleCommand();
    for (std::size_t queued = 0; queued < TELK_TRANSMIT_QUEUE_SIZE; ++queued) {
        ASSERT_EQ(TelkStationSendData(first.get(), &request), 1);
    }
    EXPECT_EQ(TelkStationSendData(first.get(), &request), 0);
    EXPECT_EQ(TelkStationSendData(second.get(), &request), 1);
    EXPECT_EQ(SendData(&request), 1);
}

TEST_F(StationHandleTest, NullStationGivesZeroAndLeavesEveryRecordUntouched)
{
    TxRequest request = ConsoleCommand();
    TxFrame frame{};
    PacketRecord packets[2]{};
    LinkStatistics statistics{};
    std::memset(&frame, 0xA5, sizeof(frame));
    std::memset(packets, 0xA5, sizeof(packets));
    std::memset(&statistics, 0xA5, sizeof(statistics));
    const std::uint8_t bytes[] = {0x00};
    EXPECT_EQ(TelkStationSetMyAddress(nullptr, 1), 0);
    EXPECT_EQ(TelkStationSendData(nullptr, &request), 0);
    EXPECT_EQ(TelkStationGetTXPacket(nullptr, &frame), 0);
    EXPECT_EQ(TelkStationRXByteIn(nullptr, 0), 0);
    EXPECT_EQ(TelkStationRXBytesIn(nullptr, bytes, 1), 0);
    EXPECT_EQ(TelkStationGetRXData(nullptr, &packets[0]), 0);
    EXPECT_EQ(TelkStationGetSPYData(nullptr, &packets[0]), 0);
    EXPECT_EQ(TelkStationGetRXDataBatch(nullptr, packets, 2), 0);
    EXPECT_EQ(TelkStationGetSPYDataBatch(nullptr, packets, 2), 0);
    EXPECT_EQ(TelkStationGetStatistics(nullptr, &statistics), 0);
    TelkStationFree(nullptr);

    for (const auto* record : {reinterpret_cast<const std::uint8_t*>(&frame),
                               reinterpret_cast<const std::uint8_t*>(packets),
                               reinterpret_cast<const std::uint8_t*>(&statistics)}) {
        EXPECT_EQ(record[0], 0xA5);
    }
    const Bytes untouched(sizeof(packets), 0xA5);
    EXPECT_EQ(Bytes(reinterpret_cast<const std::uint8_t*>(packets),
                    reinterpret_cast<const std::uint8_t*>(packets) + sizeof(packets)),
              untouched);
    TxFrame none{};
    EXPECT_EQ(GetTXPacket(&none), 0) << "nothing reached the default station";
}

TEST_F(StationHandleTest, NewStationStartsAtAddressZeroWithEmptyQueues)
{
    const StationHandle station = MakeStation();
    const LinkStatistics figures = StatisticsOf(station.get());
    EXPECT_EQ(figures.TotalPackets, 0);
    EXPECT_GT(figures.Since, 0.0);
    PacketRecord packet{};
    EXPECT_EQ(TelkStationGetSPYData(station.get(), &packet), 0);

    // A frame for address 0 is its own.
    TxRequest request = ConsoleCommand();
    request.DAD = 0;
    const StationHandle sender = MakeStation();
    ASSERT_EQ(TelkStationSendData(sender.get(), &request), 1);
    const Bytes frame = TakeFrame(sender.get());
    TelkStationRXBytesIn(station.get(), frame.data(), static_cast<int16_t>(frame.size()));
    ASSERT_EQ(TelkStationGetRXData(station.get(), &packet), 1);
    EXPECT_EQ(packet.SAD, 0);
}

}  // namespace
}  // namespace telk
