// The back-pressure's count of the library's queues at their edges: each of
// the receive and monitor queues alone stops the feed when it holds 256
// packets, and one packet fewer leaves room.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "receive_feed.h"

namespace telk {
namespace {

// Both queues hold 256 packets (the library's documented sizes), written
// out here rather than taken from the header under test.
constexpr int kQueuePackets = 256;

// What the console did since the room was made, in this order: frames fed
// to the library, frames taken for writing, queues found empty, monitor
// entries taken one by one.
struct RoomCase {
    const char* name;
    int received;
    int transmitted;
    bool receive_emptied;
    bool monitor_emptied;
    int monitor_taken;
    bool received_fits;
    bool transmitted_fits;
};

void PrintTo(const RoomCase& row, std::ostream* out) { *out << row.name; }

class LibraryQueueRoomEdges : public ::testing::TestWithParam<RoomCase> {};

TEST_P(LibraryQueueRoomEdges, StopsExactlyWhenEitherQueueIsFull)
{
    const RoomCase& row = GetParam();
    LibraryQueueRoom room;
    for (int i = 0; i < row.received; ++i) room.CountReceivedFrame();
    for (int i = 0; i < row.transmitted; ++i) room.CountTransmittedFrame();
    if (row.receive_emptied) room.ReceiveQueueEmptied();
    if (row.monitor_emptied) room.MonitorQueueEmptied();
    for (int i = 0; i < row.monitor_taken; ++i) room.TakeMonitorEntry();
    EXPECT_EQ(room.ReceivedFrameFits(), row.received_fits);
    EXPECT_EQ(room.TransmittedFrameFits(), row.transmitted_fits);
}

constexpr int kFull = kQueuePackets;
constexpr int kOneShort = kQueuePackets - 1;

INSTANTIATE_TEST_SUITE_P(
    Table, LibraryQueueRoomEdges,
    ::testing::Values(RoomCase{"BothEmpty", 0, 0, false, false, 0, true, true},
                      // Every received frame is also monitored: taking the monitor's
                      // copies leaves the receive queue full on its own.
                      RoomCase{"ReceiveFullMonitorEmpty", kFull, 0, false, true, 0, false, true},
                      RoomCase{"ReceiveFullMonitorTakenOneByOne", kFull, 0, false, false, kFull, false, true},
                      RoomCase{"ReceiveOneShortMonitorEmpty", kOneShort, 0, false, true, 0, true, true},
                      RoomCase{"MonitorFullReceiveEmpty", kFull, 0, true, false, 0, false, false},
                      RoomCase{"MonitorOneShortReceiveEmpty", kOneShort, 0, true, false, 0, true, true},
                      RoomCase{"MonitorFullOfTransmittedFrames", 0, kFull, false, false, 0, false, false},
                      RoomCase{"MonitorOneShortOfTransmittedFrames", 0, kOneShort, false, false, 0, true, true},
                      RoomCase{"MonitorFullOfBothKinds", kOneShort, 1, true, false, 0, false, false},
                      RoomCase{"MonitorFullThenOneTaken", 0, kFull, false, false, 1, true, true},
                      RoomCase{"BothFullThenBothEmptied", kFull, 0, true, true, 0, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telk
