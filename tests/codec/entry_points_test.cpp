// Tests of the eight C entry points the console uses: its command round trip, the
// documented example frame, argument handling and that no call writes
// outside the record it is given.
#include "telk_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "global_station.h"
#include "packets.h"
#include "worked_example.h"

namespace telk {
namespace {

using testing::ConsoleCommand;
using testing::kConsoleCommandFrame;

using testing::Bytes;

// The fraction is 5/8, which a double holds exactly, so the tests can compare times with plain
// equality.
constexpr double kClockReading = 45000.625;

// The entry points share one station for the whole process, so each test starts with a new one and
// a fixed clock. Without this, queued packets and counters of one test would reach the next.
class EntryPointsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReplaceGlobalStation([] { return kClockReading; });
    }
    void TearDown() override { ReplaceGlobalStation(SystemClock()); }

    // Uses EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns a
    // value. The call takes the frame off the transmit queue, so a caller that needs the bytes
    // again must keep them.
    static Bytes TakeFrame()
    {
        TxFrame frame{};
        EXPECT_NE(GetTXPacket(&frame), 0);
        return Bytes(frame.Data, frame.Data + frame.Length);
    }
};

// The low byte holds the major number and the high byte the minor one, so 1.0 is the value 0x0001.
TEST_F(EntryPointsTest, VersionIsOnePointZero)
{
    const auto version = static_cast<std::uint16_t>(DLLVersion());
    EXPECT_EQ(version & 0xFF, 1);
    EXPECT_EQ(version >> 8, 0);
}

TEST_F(EntryPointsTest, ConsoleCommandGivesTheDocumentedFrame)
{
    SetMyAddress(1);
    const TxRequest request = ConsoleCommand();
    ASSERT_EQ(SendData(&request), 1);
    // Read by code bytes: 02 04 stands for 04 00 and 02 01 for 01 00, the two addresses with the
    // low byte first. 02 05 is the count 5, and 05 04 01 01 80 covers EDM, ACK, CMD, the command
    // 128 and the first zero parameter. Three 01 codes are the remaining zeros, and 03 leads the
    // two check bytes B6 45.
    const Bytes expected = {0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01,
                            0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x45, 0x00};
    EXPECT_EQ(TakeFrame(), expected);
}

// The one global station plays both ends in turn: console, node, then console again. Each
// replacement discards queues and counters, so the frames are carried over in local variables.
TEST_F(EntryPointsTest, CommandAndAnswerTravelFromSendDataToGetRXDataAndGetSPYData)
{
    SetMyAddress(1);
    const TxRequest request = ConsoleCommand();
    ASSERT_EQ(SendData(&request), 1);
    const Bytes command_frame = TakeFrame();

    // The node's side: station 4 decodes the command and answers it.
    ReplaceGlobalStation([] { return kClockReading; });
    SetMyAddress(4);
    int completed = 0;
    for (const std::uint8_t byte : command_frame) {
        completed += RXByteIn(byte);
    }
    // Counts completed frames over the whole feed; any number other than one would mean a lost or
    // a split frame.
    EXPECT_EQ(completed, 1);
    PacketRecord received{};
    ASSERT_EQ(GetRXData(&received), 1);
    EXPECT_EQ(received.DAD, 4);
    EXPECT_EQ(received.SAD, 1);
    EXPECT_EQ(received.NDB, 5);
    EXPECT_EQ(received.DB[0], 128);
    EXPECT_EQ(received.EDM, 4);
    EXPECT_EQ(received.ACK, 1);
    EXPECT_EQ(received.CMD, 1);
    EXPECT_EQ(received.Time, kClockReading);

    TxRequest answer = ConsoleCommand();
    answer.DAD = received.SAD;
    answer.ACK = 0;
    // Marks the answer, so that the later check cannot be satisfied by the console's own command,
    // where this byte is zero.
    answer.DB[1] = 42;
    ASSERT_EQ(SendData(&answer), 1);
    const Bytes answer_frame = TakeFrame();

    // Back at the console: the answer, fed as the line delivers it.
    ReplaceGlobalStation([] { return kClockReading; });
    SetMyAddress(1);
    // The new console station has sent nothing yet, so the command is sent once more to bring it
    // into the monitor and the statistics.
    ASSERT_EQ(SendData(&request), 1);
    // The bytes are not needed, but the frame must be taken: the monitor shows own frames once
    // they are handed out.
    TakeFrame();
    for (const std::uint8_t byte : answer_frame) {
        RXByteIn(byte);
    }
    ASSERT_EQ(GetRXData(&received), 1);
    EXPECT_EQ(received.SAD, 4);
    EXPECT_EQ(received.ACK, 0);
    EXPECT_EQ(received.DB[1], 42);
    EXPECT_EQ(GetRXData(&received), 0);

    PacketRecord monitored{};
    // The monitor holds both directions in line order, while the receive queue above held only the
    // answer.
    ASSERT_EQ(GetSPYData(&monitored), 1);
    EXPECT_EQ(monitored.SAD, 1) << "own command first";
    ASSERT_EQ(GetSPYData(&monitored), 1);
    EXPECT_EQ(monitored.SAD, 4);
    EXPECT_EQ(GetSPYData(&monitored), 0);

    LinkStatistics statistics{};
    ASSERT_EQ(GetStatistics(&statistics), 1);
    // The counters cover only the last station, not the two before it. Command and answer are 19
    // bytes each, so 19 bytes are received and 38 counted in total.
    EXPECT_EQ(statistics.TransmittedPackets, 1);
    EXPECT_EQ(statistics.ReceivedPackets, 1);
    EXPECT_EQ(statistics.TotalPackets, 2);
    EXPECT_EQ(statistics.RejectedPackets, 0);
    EXPECT_EQ(statistics.ReceivedBytes, static_cast<std::int32_t>(answer_frame.size()));
    EXPECT_EQ(statistics.RejectedBytes, 0);
    EXPECT_EQ(statistics.TotalBytes, static_cast<std::int32_t>(command_frame.size() + answer_frame.size()));
    EXPECT_EQ(statistics.Since, kClockReading);
}

TEST_F(EntryPointsTest, RXByteInUsesOnlyTheLowEightBits)
{
    SetMyAddress(1);
    const TxRequest request = ConsoleCommand();
    ASSERT_EQ(SendData(&request), 1);
    const Bytes frame = TakeFrame();
    SetMyAddress(4);
    int completed = 0;
    for (const std::uint8_t byte : frame) {
        // The byte 0xB6 arrives as 0xFFB6, as it would from a caller with signed characters; the
        // low eight bits are still 0xB6.
        completed += RXByteIn(static_cast<std::int16_t>(static_cast<std::int8_t>(byte)));  // sign-extended
    }
    for (const std::uint8_t byte : frame) {
        // Here even the delimiter arrives as 0x7F00. It must still be taken as zero, or no frame
        // would ever close.
        completed += RXByteIn(static_cast<std::int16_t>(0x7F00 | byte));  // high bits set
    }
    EXPECT_EQ(completed, 2);
}

// The console counts these results to keep the monitor queue from
// overflowing, so a frame for another station must count too, on the byte
// that closes it and no other.
TEST_F(EntryPointsTest, RXByteInReportsEachValidFrameOnItsLastByteWhateverItsAddress)
{
    SetMyAddress(1);
    const TxRequest request = ConsoleCommand();  // for station 4
    ASSERT_EQ(SendData(&request), 1);
    const Bytes frame = TakeFrame();
    std::vector<int> results;
    for (const std::uint8_t byte : frame) results.push_back(RXByteIn(byte));
    // For this frame of 19 bytes the expected results are eighteen zeros and a final one.
    std::vector<int> expected(frame.size(), 0);
    expected.back() = 1;
    EXPECT_EQ(results, expected);
    PacketRecord record{};
    // The frame was reported but is not delivered, because station 1 is not its destination.
    EXPECT_EQ(GetRXData(&record), 0);
}

TEST_F(EntryPointsTest, OwnAddressIsTakenAsUnsigned16Bits)
{
    // The bit pattern of -32768 is 0x8000, which read without a sign is address 32768. A signed
    // comparison would never match the destination of the frame.
    SetMyAddress(static_cast<std::int16_t>(-32768));
    const Bytes frame = testing::Frame(testing::MakePacket(32768, 1, 5));
    for (const std::uint8_t byte : frame) {
        RXByteIn(byte);
    }
    PacketRecord received{};
    ASSERT_EQ(GetRXData(&received), 1);
    EXPECT_EQ(received.DAD, 32768);
}

TEST_F(EntryPointsTest, NullRecordsAndRefusedRequestsGiveZero)
{
    EXPECT_EQ(SendData(nullptr), 0);
    EXPECT_EQ(GetTXPacket(nullptr), 0);
    EXPECT_EQ(GetRXData(nullptr), 0);
    EXPECT_EQ(GetSPYData(nullptr), 0);
    EXPECT_EQ(GetStatistics(nullptr), 0);
    TxRequest request = ConsoleCommand();
    request.NDB = 513;
    EXPECT_EQ(SendData(&request), 0);
    TxFrame frame{};
    // The refused request must leave nothing behind in the transmit queue.
    EXPECT_EQ(GetTXPacket(&frame), 0);
}

// Each record sits between guard bytes that no call may touch.
template <typename Record>
struct Guarded {
    // A multiple of 16, so the record behind the guard keeps the alignment of the whole array.
    static constexpr std::size_t kGuard = 64;
    alignas(16) std::uint8_t bytes[kGuard + sizeof(Record) + kGuard];

    // The pattern also covers the record itself, so the calls write over old contents and not over
    // zeros.
    Guarded() { std::memset(bytes, 0xCD, sizeof bytes); }
    Record* record() { return reinterpret_cast<Record*>(bytes + kGuard); }
    bool GuardsIntact() const
    {
        const auto intact = [](const std::uint8_t* from) {
            return std::all_of(from, from + kGuard, [](std::uint8_t b) { return b == 0xCD; });
        };
        // The second guard begins directly behind the record, so even a single byte written past
        // its end is noticed.
        return intact(bytes) && intact(bytes + kGuard + sizeof(Record));
    }
};

TEST_F(EntryPointsTest, NoCallWritesOutsideItsRecord)
{
    // Own address and destination are both 4, so the station accepts its own frame and one request
    // exercises all four output records.
    SetMyAddress(4);
    TxRequest longest = ConsoleCommand();
    longest.NDB = 512;
    // Non-zero data of full length needs the most code bytes, so the frame reaches its greatest
    // length of 528 bytes.
    std::fill_n(longest.DB, 512, 0xFF);
    ASSERT_EQ(SendData(&longest), 1);
    Guarded<TxFrame> frame;
    ASSERT_EQ(GetTXPacket(frame.record()), 1);
    EXPECT_TRUE(frame.GuardsIntact());

    const Bytes line(frame.record()->Data, frame.record()->Data + frame.record()->Length);
    for (const std::uint8_t byte : line) {
        RXByteIn(byte);
    }
    Guarded<PacketRecord> received;
    ASSERT_EQ(GetRXData(received.record()), 1);
    EXPECT_EQ(received.record()->NDB, 512);
    EXPECT_TRUE(received.GuardsIntact());
    Guarded<PacketRecord> monitored;
    ASSERT_EQ(GetSPYData(monitored.record()), 1);
    EXPECT_TRUE(monitored.GuardsIntact());
    Guarded<LinkStatistics> statistics;
    ASSERT_EQ(GetStatistics(statistics.record()), 1);
    EXPECT_TRUE(statistics.GuardsIntact());
}

}  // namespace
}  // namespace telk
