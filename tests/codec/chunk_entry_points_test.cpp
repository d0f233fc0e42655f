// Tests of the entry points for whole reads and batches: RXBytesIn gives
// what RXByteIn gives byte by byte, and stops at a full queue without losing
// a packet; the batch calls hand out what the single calls would.
#include "telk_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "global_station.h"
#include "packets.h"

namespace telk {
namespace {

using testing::Bytes;
using testing::operator+;
using testing::Frame;
using testing::MakePacket;

constexpr double kClockReading = 45000.625;
constexpr std::int16_t kStation = 1;
constexpr std::int16_t kQueueSize = TELK_RECEIVE_QUEUE_SIZE;
static_assert(TELK_RECEIVE_QUEUE_SIZE == TELK_MONITOR_QUEUE_SIZE);

// Frames from the independent encoder of the tests, each to destination,
// with its index in the first data bytes so that order and loss show.
Bytes Stream(int frames, std::uint16_t destination, std::uint16_t data_bytes = 5)
{
    Bytes stream;
    for (int index = 0; index < frames; ++index) {
        Packet packet = MakePacket(destination, 4, data_bytes);
        packet.data[0] = static_cast<std::uint8_t>(index);
        packet.data[1] = static_cast<std::uint8_t>(index >> 8);
        const Bytes frame = Frame(packet);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

std::int16_t FeedChunk(const Bytes& bytes, std::size_t from, std::size_t count)
{
    return RXBytesIn(bytes.data() + from, static_cast<std::int16_t>(count));
}

int FrameIndex(const PacketRecord& record) { return record.DB[0] | (record.DB[1] << 8); }

LinkStatistics Statistics()
{
    LinkStatistics statistics{};
    GetStatistics(&statistics);
    return statistics;
}

class ChunkEntryPointsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReplaceGlobalStation([] { return kClockReading; });
        SetMyAddress(kStation);
    }
    void TearDown() override { ReplaceGlobalStation(SystemClock()); }

    // Empties both queues; the indices of the monitored packets in order.
    static std::vector<int> TakeAll()
    {
        std::vector<int> monitored;
        PacketRecord record{};
        while (GetRXData(&record) != 0) {
        }
        while (GetSPYData(&record) != 0) {
            monitored.push_back(FrameIndex(record));
        }
        return monitored;
    }
};

// Noise, a bad check, surplus delimiters, a frame for someone else and
// broadcast: every path of the decoder, fed whole and byte by byte.
TEST_F(ChunkEntryPointsTest, WholeReadGivesThePacketsAndFiguresOfSingleBytes)
{
    Bytes corrupt = Frame(MakePacket(kStation, 4, 5));
    corrupt[corrupt.size() - 2] ^= 0x01;
    const Bytes stream = Bytes{0x17, 0x42} + Frame(MakePacket(kStation, 4, 5)) + Bytes{0x00, 0x00} + corrupt +
                         Frame(MakePacket(9, 4, 512)) + Frame(MakePacket(0xFFFF, 4, 0)) + Bytes{0x05, 0x01};

    for (const std::uint8_t byte : stream) RXByteIn(byte);
    const LinkStatistics by_byte = Statistics();
    const std::vector<int> monitored_by_byte = TakeAll();

    ReplaceGlobalStation([] { return kClockReading; });
    SetMyAddress(kStation);
    ASSERT_EQ(FeedChunk(stream, 0, stream.size()), static_cast<std::int16_t>(stream.size()));
    const LinkStatistics whole = Statistics();
    EXPECT_EQ(std::memcmp(&whole, &by_byte, sizeof whole), 0);
    EXPECT_EQ(whole.ReceivedPackets, 2);
    EXPECT_EQ(whole.RejectedPackets, 2) << "the noise and the bad check";
    EXPECT_EQ(whole.TotalBytes, static_cast<std::int32_t>(stream.size()));
    EXPECT_EQ(TakeAll(), monitored_by_byte);
}

TEST_F(ChunkEntryPointsTest, NothingOrABadArgumentTakesNothing)
{
    const Bytes frame = Frame(MakePacket(kStation, 4, 5));
    EXPECT_EQ(RXBytesIn(nullptr, 5), 0);
    EXPECT_EQ(RXBytesIn(frame.data(), 0), 0);
    EXPECT_EQ(RXBytesIn(frame.data(), -1), 0);
    EXPECT_EQ(Statistics().TotalBytes, 0);
}

struct BackPressureCase {
    const char* name;
    std::uint16_t destination;  // for this station: both queues fill; else the monitor's alone
};

void PrintTo(const BackPressureCase& row, std::ostream* out) { *out << row.name; }

class ChunkBackPressureTest : public ChunkEntryPointsTest, public ::testing::WithParamInterface<BackPressureCase> {};

// A burst of more than a queue holds stops at the delimiter after the
// frame that filled it; each packet taken out makes room for one more
// frame, and in the end every frame arrives, none dropped.
TEST_P(ChunkBackPressureTest, StopsBeforeTheDelimiterThatFindsAQueueFull)
{
    constexpr int kFrames = kQueueSize + 40;
    const Bytes stream = Stream(kFrames, GetParam().destination);
    const std::size_t frame_bytes = stream.size() / kFrames;

    const std::int16_t first = FeedChunk(stream, 0, stream.size());
    EXPECT_EQ(first, static_cast<std::int16_t>(kQueueSize * frame_bytes));
    EXPECT_EQ(stream[static_cast<std::size_t>(first)], 0x00) << "stopped at a delimiter";
    EXPECT_EQ(FeedChunk(stream, first, stream.size() - first), 0) << "still full";

    // One packet out of each queue lets exactly one more frame in.
    PacketRecord record{};
    GetRXData(&record);
    GetSPYData(&record);
    const std::int16_t second = FeedChunk(stream, first, stream.size() - first);
    EXPECT_EQ(second, static_cast<std::int16_t>(frame_bytes));

    std::vector<int> arrived = {FrameIndex(record)};
    std::size_t taken = static_cast<std::size_t>(first + second);
    while (true) {
        const std::vector<int> batch = TakeAll();
        arrived.insert(arrived.end(), batch.begin(), batch.end());
        if (taken == stream.size()) break;
        taken += static_cast<std::size_t>(FeedChunk(stream, taken, stream.size() - taken));
    }
    std::vector<int> expected(kFrames);
    for (int index = 0; index < kFrames; ++index) expected[index] = index;
    EXPECT_EQ(arrived, expected);
    EXPECT_EQ(Statistics().UnshownCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Queues, ChunkBackPressureTest,
                         ::testing::Values(BackPressureCase{"ForThisStation", kStation},
                                           BackPressureCase{"ForAnotherStation", 9}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only a delimiter can complete a frame, so a full queue holds back no
// other byte.
TEST_F(ChunkEntryPointsTest, FullQueueStillTakesTheBytesBeforeTheNextDelimiter)
{
    const Bytes burst = Stream(kQueueSize, kStation);
    ASSERT_EQ(FeedChunk(burst, 0, burst.size()), static_cast<std::int16_t>(burst.size()));
    const Bytes next = Frame(MakePacket(kStation, 4, 5));
    const Bytes body(next.begin() + 1, next.end() - 1);
    EXPECT_EQ(FeedChunk(next, 0, next.size()), 0);
    EXPECT_EQ(FeedChunk(body, 0, body.size()), static_cast<std::int16_t>(body.size()));
}

// The monitor copies of frames handed out fill the monitor queue too.
TEST_F(ChunkEntryPointsTest, MonitorCopiesOfSentFramesHoldBackReceivedFrames)
{
    TxRequest request{};
    request.DAD = 4;
    request.NDB = 5;
    request.EDM = 4;
    request.ACK = 1;
    request.CMD = 1;
    TxFrame frame{};
    for (int sent = 0; sent < kQueueSize; ++sent) {
        ASSERT_EQ(SendData(&request), 1);
        ASSERT_EQ(GetTXPacket(&frame), 1);
    }
    const Bytes answer = Frame(MakePacket(kStation, 4, 5));
    EXPECT_EQ(FeedChunk(answer, 0, answer.size()), 0);
    EXPECT_EQ(Statistics().UnshownCount, 0);
}

// The count is 16-bit: the longest chunk is taken whole.
TEST_F(ChunkEntryPointsTest, LongestChunkIsTakenWhole)
{
    constexpr std::size_t kLongest = std::numeric_limits<std::int16_t>::max();
    Bytes stream = Stream(40, 9, 512);
    ASSERT_LT(stream.size(), kLongest);
    stream.resize(kLongest, 0x11);
    EXPECT_EQ(FeedChunk(stream, 0, kLongest), std::numeric_limits<std::int16_t>::max());
    EXPECT_EQ(Statistics().TotalPackets, 40);
}

struct BatchCall {
    const char* name;
    std::int16_t (*batch)(PacketRecord*, std::int16_t);
};

void PrintTo(const BatchCall& row, std::ostream* out) { *out << row.name; }

class BatchEntryPointsTest : public ChunkEntryPointsTest, public ::testing::WithParamInterface<BatchCall> {};

// Records beyond the count handed out keep their bytes.
TEST_P(BatchEntryPointsTest, MovesUpToCapacityInOrderAndLeavesTheRestOfTheArray)
{
    const Bytes stream = Stream(5, kStation);
    ASSERT_EQ(FeedChunk(stream, 0, stream.size()), static_cast<std::int16_t>(stream.size()));

    std::vector<PacketRecord> records(4);
    std::memset(records.data(), 0xCD, records.size() * sizeof(PacketRecord));
    ASSERT_EQ(GetParam().batch(records.data(), 3), 3);
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(FrameIndex(records[index]), index);
        EXPECT_EQ(records[index].NDB, 5);
        EXPECT_EQ(records[index].DB[5], 0) << "zero beyond the count";
        EXPECT_EQ(records[index].Time, kClockReading);
    }
    const auto* untouched = reinterpret_cast<const std::uint8_t*>(&records[3]);
    EXPECT_TRUE(std::all_of(untouched, untouched + sizeof(PacketRecord), [](std::uint8_t b) { return b == 0xCD; }));

    ASSERT_EQ(GetParam().batch(records.data(), 4), 2);
    EXPECT_EQ(FrameIndex(records[0]), 3);
    EXPECT_EQ(FrameIndex(records[1]), 4);
    EXPECT_EQ(GetParam().batch(records.data(), 4), 0);
}

TEST_P(BatchEntryPointsTest, NullOrNoCapacityMovesNothing)
{
    const Bytes stream = Stream(2, kStation);
    ASSERT_EQ(FeedChunk(stream, 0, stream.size()), static_cast<std::int16_t>(stream.size()));
    PacketRecord record{};
    EXPECT_EQ(GetParam().batch(nullptr, 2), 0);
    EXPECT_EQ(GetParam().batch(&record, 0), 0);
    EXPECT_EQ(GetParam().batch(&record, -1), 0);
    EXPECT_EQ(GetParam().batch(&record, 1), 1) << "nothing was taken before";
}

INSTANTIATE_TEST_SUITE_P(Calls, BatchEntryPointsTest,
                         ::testing::Values(BatchCall{"GetRXDataBatch", GetRXDataBatch},
                                           BatchCall{"GetSPYDataBatch", GetSPYDataBatch}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telk
