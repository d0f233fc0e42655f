// Tests of the Station: refusal of requests that cannot travel, the trip
// from request to frame to decoded record, addressing, queue bounds, the
// statistics counters and the day-count date clock.
#include "station.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ostream>
#include <span>

#include "case_names.h"
#include "packets.h"

namespace telk {
namespace {

using testing::Bytes;
using testing::Frame;
using testing::MakePacket;

// Takes the address and count in the wide signed types of the record, so that tests can also build
// requests the station must refuse.
TxRequest MakeRequest(std::int32_t destination, std::int16_t count, std::uint8_t edm = kEdmCrc16)
{
    TxRequest request{};
    request.DAD = destination;
    request.NDB = count;
    request.EDM = edm;
    request.ACK = 1;
    request.CMD = 1;
    // Fills the whole array whatever the count: with a count of 5, DB[5] is 6 and not zero. Data
    // copied past the count would therefore show up in a frame or record. The values wrap, so
    // DB[255] is 0.
    for (std::size_t index = 0; index < kMaxDataBytes; ++index) {
        request.DB[index] = static_cast<std::uint8_t>(index + 1);
    }
    return request;
}

// A clock the test moves by hand.
struct ManualClock {
    // A multiple of a quarter, like the other times set by hand, so a double holds it exactly and
    // equality works.
    double now = 100.25;
    Station::Clock AsClock()
    {
        // The function holds a pointer to this object, so later changes of now reach the station.
        // The clock must therefore outlive the station and must not be moved.
        return [this] { return now; };
    }
};

class StationTest : public ::testing::Test {
protected:
    // Declared ahead of the station because members are built in this order and destroyed in
    // reverse, which keeps the clock alive for as long as the station can read it.
    ManualClock clock;
    Station station{clock.AsClock()};

    void Feed(const Bytes& bytes)
    {
        for (const std::uint8_t byte : bytes) {
            station.ReceiveByte(byte);
        }
    }
    // Taking the frame has side effects that tests rely on: it frees a transmit slot and puts the
    // frame into the monitor queue with the time of this moment.
    Bytes TakeFrameBytes()
    {
        TxFrame frame{};
        EXPECT_TRUE(station.TakeFrame(frame));
        return Bytes(frame.Data, frame.Data + frame.Length);
    }
};

struct RefusedRequest {
    const char* why;
    TxRequest request;
};

// Supplies the readable text for a row; GoogleTest finds it because it stands in the same
// namespace as the type.
void PrintTo(const RefusedRequest& row, std::ostream* out) { *out << row.why; }

// WithParamInterface adds GetParam() to a fixture that already derives from Test, so the rows can
// use the station set up by StationTest.
class StationRefusalTest : public StationTest, public ::testing::WithParamInterface<RefusedRequest> {};

// A refusal must leave no trace: Send returns false, no frame is waiting and the transmit counter
// stays at zero.
TEST_P(StationRefusalTest, RefusesAndQueuesNothing)
{
    EXPECT_FALSE(station.Send(GetParam().request));
    TxFrame frame{};
    EXPECT_FALSE(station.TakeFrame(frame));
    EXPECT_EQ(station.Statistics().TransmittedPackets, 0);
}

// Several values would turn into valid ones if they were narrowed before the check: 65536 cut to
// 16 bits is address 0, and -1 is 65535. The range must be judged on the full width.
INSTANTIATE_TEST_SUITE_P(CannotTravel, StationRefusalTest,
                         ::testing::Values(RefusedRequest{"negative address", MakeRequest(-1, 5)},
                                           RefusedRequest{"address above 16 bits", MakeRequest(65536, 5)},
                                           RefusedRequest{"most negative address", MakeRequest(INT32_MIN, 5)},
                                           RefusedRequest{"negative count", MakeRequest(4, -1)},
                                           RefusedRequest{"count above 512", MakeRequest(4, 513)},
                                           RefusedRequest{"most negative count", MakeRequest(4, INT16_MIN)},
                                           RefusedRequest{"EDM 1", MakeRequest(4, 5, 1)},
                                           RefusedRequest{"EDM 3", MakeRequest(4, 5, 3)},
                                           RefusedRequest{"EDM 5", MakeRequest(4, 5, 5)},
                                           RefusedRequest{"EDM 255", MakeRequest(4, 5, 255)}),
                         testing::PrintedCaseName());

// The counterpart of the refusals: the lowest and highest address and count, and a request without
// error detection, must pass.
TEST_F(StationTest, AcceptsRequestsAtTheLimits)
{
    for (const TxRequest& request : {MakeRequest(0, 0), MakeRequest(65535, 512), MakeRequest(4, 5, kEdmNone)}) {
        EXPECT_TRUE(station.Send(request));
    }
}

TEST_F(StationTest, FrameCarriesTheRequestFromOwnAddressAndClearsTheRestOfTheRecord)
{
    station.SetAddress(1);
    ASSERT_TRUE(station.Send(MakeRequest(4, 5)));
    station.SetAddress(2);  // the address at the time of the request counts

    TxFrame frame;
    // Fills the record with a pattern first, so that bytes the station leaves untouched cannot
    // pass for cleared ones.
    std::memset(&frame, 0xAA, sizeof frame);
    ASSERT_TRUE(station.TakeFrame(frame));
    Packet expected = MakePacket(4, 1, 5);
    // The helper's own data pattern is replaced by the first five bytes of the request, and all
    // bytes behind them are zero.
    expected.data = {};
    std::copy_n(MakeRequest(4, 5).DB, 5, expected.data.begin());
    const Bytes line = Frame(expected);
    ASSERT_EQ(frame.Length, static_cast<std::int16_t>(line.size()));
    EXPECT_EQ(Bytes(frame.Data, frame.Data + frame.Length), line);
    // The frame is 19 bytes long; from there to the end of the array the pattern must have been
    // overwritten with zeros.
    EXPECT_TRUE(std::all_of(frame.Data + frame.Length, frame.Data + kMaxFrameBytes, [](auto b) { return b == 0; }));
    // Taking a frame removes it, so a second call finds the queue empty.
    EXPECT_FALSE(station.TakeFrame(frame));
}

// Three requests with different destinations show the order, since each frame is decoded by a new
// decoder and must name the next destination.
TEST_F(StationTest, FramesComeOutInOrder)
{
    for (std::int32_t destination = 10; destination < 13; ++destination) {
        ASSERT_TRUE(station.Send(MakeRequest(destination, 1)));
    }
    for (std::uint16_t destination = 10; destination < 13; ++destination) {
        Decoder decoder;
        for (const std::uint8_t byte : TakeFrameBytes()) {
            decoder.Feed(byte);
        }
        EXPECT_EQ(decoder.packet().destination, destination);
    }
}

TEST_F(StationTest, DeliversRecordsWithTimeAndZeroedTail)
{
    station.SetAddress(4);
    const Packet packet = MakePacket(4, 1, 3, kEdmCrc16, 0, 1);
    clock.now = 45000.5;
    Feed(Frame(packet));
    // The clock moves on between the last byte and the collection of the record, so a time stamped
    // at collection would read 45001.0 and fail.
    clock.now = 45001.0;

    PacketRecord record;
    std::memset(&record, 0xAA, sizeof record);
    ASSERT_TRUE(station.TakeReceived(record));
    EXPECT_EQ(record.DAD, 4);
    EXPECT_EQ(record.SAD, 1);
    EXPECT_EQ(record.NDB, 3);
    EXPECT_EQ(record.EDM, kEdmCrc16);
    EXPECT_EQ(record.ACK, 0);
    EXPECT_EQ(record.CMD, 1);
    EXPECT_TRUE(std::equal(record.DB, record.DB + 3, packet.data.begin()));
    EXPECT_TRUE(std::all_of(record.DB + 3, record.DB + kMaxDataBytes, [](auto b) { return b == 0; }));
    EXPECT_EQ(record.Time, 45000.5) << "the moment the frame completed";

    // The pattern is restored, because otherwise the values left by the received record could
    // satisfy the checks on the monitored one.
    std::memset(&record, 0xAA, sizeof record);
    ASSERT_TRUE(station.TakeMonitored(record));
    EXPECT_EQ(record.SAD, 1);
    EXPECT_EQ(record.Time, 45000.5);
    EXPECT_FALSE(station.TakeReceived(record));
    EXPECT_FALSE(station.TakeMonitored(record));
}

// The request is made at 100.25 and its frame taken at 200.75. The monitor must show the second
// time, when the frame goes out to the line.
TEST_F(StationTest, MonitorShowsOwnFramesStampedWhenHandedOut)
{
    station.SetAddress(1);
    ASSERT_TRUE(station.Send(MakeRequest(4, 5)));
    clock.now = 200.75;
    TakeFrameBytes();
    PacketRecord record{};
    ASSERT_TRUE(station.TakeMonitored(record));
    EXPECT_EQ(record.DAD, 4);
    EXPECT_EQ(record.SAD, 1);
    EXPECT_EQ(record.NDB, 5);
    EXPECT_EQ(record.Time, 200.75);
    EXPECT_FALSE(station.TakeReceived(record)) << "own frames are not received packets";
}

// One pairing of own address and destination, with whether the frame must reach the receive queue.
struct AddressingCase {
    std::uint16_t own;
    std::uint16_t destination;
    bool for_us;
};

void PrintTo(const AddressingCase& row, std::ostream* out)
{
    *out << "own " << row.own << " to " << row.destination << (row.for_us ? " received" : " passed by");
}

class StationAddressingTest : public StationTest, public ::testing::WithParamInterface<AddressingCase> {};

// A valid frame reaches the monitor and the totals whatever its destination. Only a frame for this
// station or for all stations also counts as received.
TEST_P(StationAddressingTest, ReceivesOwnAndBroadcastFramesAndMonitorsAll)
{
    station.SetAddress(GetParam().own);
    Feed(Frame(MakePacket(GetParam().destination, 9, 5)));
    PacketRecord record{};
    EXPECT_EQ(station.TakeReceived(record), GetParam().for_us);
    EXPECT_TRUE(station.TakeMonitored(record));
    const LinkStatistics statistics = station.Statistics();
    EXPECT_EQ(statistics.ReceivedPackets, GetParam().for_us ? 1 : 0);
    EXPECT_EQ(statistics.TotalPackets, 1);
    const auto frame_size = static_cast<std::int32_t>(Frame(MakePacket(GetParam().destination, 9, 5)).size());
    EXPECT_EQ(statistics.ReceivedBytes, GetParam().for_us ? frame_size : 0);
    EXPECT_EQ(statistics.TotalBytes, frame_size);
}

// The pair 0 and 256 differs only in the high byte, so a comparison of the low bytes alone would
// accept it wrongly.
INSTANTIATE_TEST_SUITE_P(Addresses, StationAddressingTest,
                         ::testing::Values(AddressingCase{4, 4, true}, AddressingCase{4, 5, false},
                                           AddressingCase{4, kBroadcastAddress, true}, AddressingCase{0, 0, true},
                                           AddressingCase{0, 256, false},
                                           AddressingCase{kBroadcastAddress, kBroadcastAddress, true}),
                         testing::PrintedCaseName());

// Follows one sent frame and four pieces of line input through the counters. With five data bytes
// a frame has 19 bytes, with two it has 16.
TEST_F(StationTest, CountsEveryStatisticAsDocumented)
{
    clock.now = 300.0;  // Since stays at the construction time
    station.SetAddress(1);
    ASSERT_TRUE(station.Send(MakeRequest(4, 5)));
    const Bytes sent = TakeFrameBytes();

    const Bytes answer = Frame(MakePacket(1, 4, 5, kEdmCrc16, 0, 1));
    const Bytes other = Frame(MakePacket(7, 4, 2));
    const Bytes noise = {0x55, 0x66};
    Feed(answer);
    Feed(other);
    // The two noise bytes stay pending until the next answer begins; its opening zero closes them,
    // and that zero is charged to the rejected frame.
    Feed(noise);  // with the next opening delimiter, one rejected frame of 3 bytes
    Feed(answer);

    const LinkStatistics statistics = station.Statistics();
    EXPECT_EQ(statistics.TransmittedPackets, 1);
    EXPECT_EQ(statistics.ReceivedPackets, 2);
    // One frame sent plus three valid ones heard; the frame for station 7 counts here but not
    // among the received packets.
    EXPECT_EQ(statistics.TotalPackets, 1 + 3);
    EXPECT_EQ(statistics.RejectedPackets, 1);
    EXPECT_EQ(statistics.RejectedBytes, 3);
    // The second answer lost its opening delimiter to the noise, so 19 + 18 = 37 bytes are
    // received.
    EXPECT_EQ(statistics.ReceivedBytes, static_cast<std::int32_t>(answer.size() + answer.size() - 1));
    // Every byte on the line counts, whatever became of it: 19 sent, then 19, 16, 2 and 19 heard,
    // 75 in all.
    EXPECT_EQ(statistics.TotalBytes,
              static_cast<std::int32_t>(sent.size() + 2 * answer.size() + other.size() + noise.size()));
    EXPECT_EQ(statistics.UnshownCount, 0);
    EXPECT_EQ(statistics.Since, 100.25);
}

// A full queue costs the caller the record but not the statistics: the packets that found no room
// are still counted as received.
TEST_F(StationTest, FullReceiveAndMonitorQueuesDropAndCount)
{
    station.SetAddress(4);
    const Bytes frame = Frame(MakePacket(4, 1, 5));
    constexpr std::size_t kExtra = 3;
    for (std::size_t index = 0; index < Station::kReceiveQueueSize + kExtra; ++index) {
        Feed(frame);
    }
    const LinkStatistics statistics = station.Statistics();
    EXPECT_EQ(statistics.ReceivedPackets, static_cast<std::int32_t>(Station::kReceiveQueueSize + kExtra));
    // Each of the three extra frames finds both queues full, which gives 6. This holds because the
    // monitor queue has room for as many records as the receive queue.
    EXPECT_EQ(statistics.UnshownCount, static_cast<std::int32_t>(2 * kExtra)) << "one per queue that dropped";

    PacketRecord record{};
    std::size_t received = 0;
    while (station.TakeReceived(record)) {
        ++received;
    }
    EXPECT_EQ(received, Station::kReceiveQueueSize);
    // Only the receive queue was drained, so this frame finds room there while the monitor queue
    // is still full.
    Feed(frame);
    EXPECT_TRUE(station.TakeReceived(record)) << "room again after draining";
}

TEST_F(StationTest, ReusedQueueSlotsHandOutZerosBeyondTheCount)
{
    // A full lap of long packets leaves every slot of both rings dirty; the
    // short packet that follows lands in the first slot again.
    station.SetAddress(4);
    // Forty data bytes, so that a slot reused for three would show old values in bytes 3 to 39 if
    // it were not cleared.
    const Bytes long_frame = Frame(MakePacket(4, 1, 40));
    PacketRecord record{};
    for (std::size_t index = 0; index < Station::kReceiveQueueSize; ++index) {
        Feed(long_frame);
    }
    // Empties the receive queue first, since the right side is evaluated only when the left finds
    // nothing, and ends once both are empty.
    while (station.TakeReceived(record) || station.TakeMonitored(record)) {}
    const Packet short_packet = MakePacket(4, 1, 3);
    Feed(Frame(short_packet));

    for (const bool monitored : {false, true}) {
        SCOPED_TRACE(monitored ? "monitor queue" : "receive queue");
        std::memset(&record, 0xAA, sizeof record);
        // Only the chosen call runs, so each pass takes one record from one queue and leaves the
        // other queue alone.
        ASSERT_TRUE(monitored ? station.TakeMonitored(record) : station.TakeReceived(record));
        EXPECT_EQ(record.NDB, 3);
        EXPECT_TRUE(std::equal(record.DB, record.DB + 3, short_packet.data.begin()));
        EXPECT_TRUE(std::all_of(record.DB + 3, record.DB + kMaxDataBytes, [](auto b) { return b == 0; }));
    }
}

// When full, the transmit queue refuses the new request and keeps those already waiting. Taking
// one frame makes room for exactly the one request that follows.
TEST_F(StationTest, FullTransmitQueueRefusesFurtherRequests)
{
    for (std::size_t index = 0; index < Station::kTransmitQueueSize; ++index) {
        ASSERT_TRUE(station.Send(MakeRequest(4, 5)));
    }
    EXPECT_FALSE(station.Send(MakeRequest(4, 5)));
    TakeFrameBytes();
    EXPECT_TRUE(station.Send(MakeRequest(4, 5)));
}

struct DateCase {
    int year, month, day, hour, minute;
    double second;
    double expected;
};

void PrintTo(const DateCase& row, std::ostream* out)
{
    *out << row.year << '-' << row.month << '-' << row.day << ' ' << row.hour << ':' << row.minute << ':' << row.second;
}

// The rows call DayCountDate directly with calendar fields, so neither the system time nor the
// time zone plays a part.
class DayCountDateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DayCountDateTest, CountsDaysFrom1899December30)
{
    const DateCase& row = GetParam();
    // Allows a few units in the last place, because a fraction such as 30/86400 has no exact
    // double.
    EXPECT_DOUBLE_EQ(DayCountDate(row.year, row.month, row.day, row.hour, row.minute, row.second), row.expected);
}

// 1 March 1900 is day 61: 2 days to 1 January, then 31 and 28, since 1900 had no leap day. Six in
// the morning adds 0.25. The last row lies on a leap day, 29 February 2024.
INSTANTIATE_TEST_SUITE_P(Dates, DayCountDateTest,
                         ::testing::Values(DateCase{1899, 12, 30, 0, 0, 0, 0.0}, DateCase{1899, 12, 31, 12, 0, 0, 1.5},
                                           DateCase{1900, 1, 1, 0, 0, 0, 2.0}, DateCase{1900, 3, 1, 6, 0, 0, 61.25},
                                           DateCase{2000, 1, 1, 18, 0, 0, 36526.75},
                                           DateCase{2024, 2, 29, 0, 0, 30, 45351.0 + 30.0 / 86400}),
                         testing::PrintedCaseName());

TEST(SystemClockTest, GivesLocalTime)
{
    // A fixed zone five hours behind UTC, without daylight saving.
    const char* previous = std::getenv("TZ");
    // Copied before TZ is changed, because setenv may invalidate the text that getenv pointed to.
    const std::string saved = previous ? previous : "";
    // In this notation a positive offset lies west of Greenwich, so local time is UTC minus five
    // hours.
    setenv("TZ", "TEST+5", 1);
    // Makes the C library read the changed variable before the clock is used.
    tzset();
    SystemClock clock;
    const double local = clock();
    const auto unix_seconds =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // 25569 is the number of days from 30 December 1899 to 1 January 1970, where Unix time begins.
    const double utc = unix_seconds / 86400.0 + 25569.0;
    // The environment belongs to the whole process, so the old state is put back for later tests.
    // A variable that did not exist is removed, not set to an empty text.
    if (previous) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    // The result is in days: five hours are 5/24, and the tolerance of two seconds covers the gap
    // between the two clock readings.
    EXPECT_NEAR(local, utc - 5.0 / 24.0, 2.0 / 86400.0);
}

}  // namespace
}  // namespace telk
