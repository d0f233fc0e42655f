// The bus model on a test clock: who hears a byte and when, collisions and
// their damaged bytes, the line's faults, and the frames the capture gets.
// The byte time and the damaged values are worked out by hand: 10 bits at
// 9600 bit/s are 1041666 ns; 0x5A AND 0x3C is 0x18.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "bus_model.h"
#include "codec.h"
#include "packets.h"

namespace telk::bus {
namespace {

using testing::Bytes;

constexpr Nanos kByte{1'041'666};

// Everything each endpoint has been handed so far.
struct Heard {
    std::map<EndpointId, Bytes> bytes;
    BusModel::Deliver Deliver()
    {
        return [this](EndpointId to, std::span<const std::uint8_t> got) {
            bytes[to].insert(bytes[to].end(), got.begin(), got.end());
        };
    }
};

struct ThreeEndpoints : ::testing::Test {
    explicit ThreeEndpoints(BusOptions options = {}) : model(options)
    {
        desk = model.AddEndpoint("desk");
        node = model.AddEndpoint("node");
        watch = model.AddEndpoint("watch");
    }
    BusModel model;
    Heard heard;
    EndpointId desk = 0;
    EndpointId node = 0;
    EndpointId watch = 0;
};

TEST_F(ThreeEndpoints, AByteReachesEveryOtherEndpointOnceItsWireTimeIsOver)
{
    EXPECT_EQ(model.ByteTime(), kByte);
    model.Send(desk, Bytes{0x11, 0x22}, Nanos(0));
    model.Advance(kByte - Nanos(1), heard.Deliver());
    EXPECT_TRUE(heard.bytes.empty());
    EXPECT_EQ(model.NextWakeUp(), kByte);

    model.Advance(kByte, heard.Deliver());
    EXPECT_EQ(heard.bytes[node], Bytes({0x11}));
    EXPECT_EQ(heard.bytes[watch], Bytes({0x11}));
    model.Advance(2 * kByte, heard.Deliver());
    EXPECT_EQ(heard.bytes[watch], Bytes({0x11, 0x22}));
    EXPECT_FALSE(heard.bytes.contains(desk)) << "a sender does not hear itself without echo";
    EXPECT_EQ(model.Counters(desk).bytes_sent, 2u);
    EXPECT_EQ(model.Counters(watch).bytes_received, 2u);
    EXPECT_EQ(model.Line().collisions, 0u);
}

TEST_F(ThreeEndpoints, AnIdleSenderStartsWhenItWritesAndABusyOneAfterItsLastByte)
{
    model.Send(desk, Bytes{0x01}, Nanos(0));
    model.Send(desk, Bytes{0x02}, Nanos(10));  // queued behind the first
    model.Advance(2 * kByte - Nanos(1), heard.Deliver());
    EXPECT_EQ(heard.bytes[watch], Bytes({0x01}));
    model.Advance(2 * kByte, heard.Deliver());
    EXPECT_EQ(heard.bytes[watch], Bytes({0x01, 0x02}));

    const Nanos later = 10 * kByte;
    model.Send(desk, Bytes{0x03}, later);
    EXPECT_EQ(model.NextWakeUp(), later + kByte);
}

TEST_F(ThreeEndpoints, OverlappingBytesArriveAsTheirWiredAndAndCountAsOneCollision)
{
    model.Send(desk, Bytes{0x5A}, Nanos(0));
    model.Send(node, Bytes{0x3C}, kByte / 2);
    model.Advance(2 * kByte, heard.Deliver());
    EXPECT_EQ(heard.bytes[watch], Bytes({0x18, 0x18}));
    EXPECT_EQ(heard.bytes[desk], Bytes({0x18})) << "the other sender's byte, damaged";
    EXPECT_EQ(heard.bytes[node], Bytes({0x18}));
    EXPECT_EQ(model.Line().collisions, 1u);
    EXPECT_EQ(model.Counters(desk).bytes_collided, 1u);
    EXPECT_EQ(model.Counters(node).bytes_collided, 1u);
}

TEST_F(ThreeEndpoints, CollisionsAreCountedPerStretchOfOverlap)
{
    struct Case {
        const char* name;
        Nanos node_starts;
        std::uint64_t collisions;
    };
    // desk sends three bytes from 0; node sends three bytes from the time given.
    const Case cases[] = {
        {"node starts as desk's last byte ends", 3 * kByte, 0},
        {"node starts just before", 3 * kByte - Nanos(1), 1},
        {"both at once", Nanos(0), 1},
        {"node in desk's middle byte", kByte + kByte / 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BusModel bus;
        const EndpointId first = bus.AddEndpoint("desk");
        const EndpointId second = bus.AddEndpoint("node");
        bus.Send(first, Bytes{0xF1, 0xF2, 0xF3}, Nanos(0));
        bus.Send(second, Bytes{0x1F, 0x2F, 0x3F}, c.node_starts);
        Heard heard;
        bus.Advance(10 * kByte, heard.Deliver());
        EXPECT_EQ(bus.Line().collisions, c.collisions);
        EXPECT_EQ(heard.bytes[first].size(), 3u);
    }
    BusModel bus;
    const EndpointId first = bus.AddEndpoint("desk");
    const EndpointId second = bus.AddEndpoint("node");
    Heard heard;
    bus.Send(first, Bytes{0xF1}, Nanos(0));
    bus.Send(second, Bytes{0x1F}, Nanos(0));
    bus.Advance(5 * kByte, heard.Deliver());
    bus.Send(first, Bytes{0xF1}, 5 * kByte);
    bus.Send(second, Bytes{0x1F}, 5 * kByte);
    bus.Advance(10 * kByte, heard.Deliver());
    EXPECT_EQ(bus.Line().collisions, 2u) << "two separate overlaps";
}

struct EchoedLine : ThreeEndpoints {
    EchoedLine() : ThreeEndpoints(BusOptions{.echo = true}) {}
};

TEST_F(EchoedLine, TheSenderHearsItselfToo)
{
    model.Send(desk, Bytes{0x42}, Nanos(0));
    model.Advance(kByte, heard.Deliver());
    EXPECT_EQ(heard.bytes[desk], Bytes({0x42}));
    EXPECT_EQ(heard.bytes[watch], Bytes({0x42}));
}

struct FastLine : ThreeEndpoints {
    FastLine() : ThreeEndpoints(BusOptions{.pacing = false}) {}
};

TEST_F(FastLine, BytesTakeNoTimeAndNeverCollideAndKeepTheirOrder)
{
    Bytes sent;
    for (int index = 0; index < 1000; ++index) sent.push_back(static_cast<std::uint8_t>(index * 13));
    model.Send(desk, sent, Nanos(5));
    model.Send(node, Bytes{0x01}, Nanos(5));
    model.Advance(Nanos(5), heard.Deliver());
    EXPECT_EQ(heard.bytes[watch].size(), 1001u);
    EXPECT_EQ(Bytes(heard.bytes[watch].begin(), heard.bytes[watch].begin() + 1000), sent);
    EXPECT_EQ(model.Line().collisions, 0u);
}

// Frames as the node sends them: valid ones the decoder takes.
Bytes FrameNumbered(std::uint8_t number)
{
    return testing::Frame(testing::PacketWith(1, 4, kAckNoneOrPositive, 1, {number, 2, 3}));
}

std::vector<std::uint8_t> ValidFramesHeard(const Bytes& bytes)
{
    std::vector<std::uint8_t> numbers;
    Decoder decoder;
    decoder.FeedChunk(bytes, [&](const Packet& packet) { numbers.push_back(packet.data[0]); });
    return numbers;
}

TEST(BusFaults, EveryNthFrameOnTheLineIsHitWhateverItsSender)
{
    struct Case {
        const char* name;
        node::FaultOptions faults;
        std::vector<std::uint8_t> valid;
        std::size_t extra_bytes;
    };
    const Case cases[] = {
        {"drop every 2nd", {.drop_every = 2}, {1, 3}, 0},
        {"corrupt every 3rd", {.corrupt_every = 3}, {1, 2, 4}, 0},
        {"noise before each", {.noise_bytes = 3}, {1, 2, 3, 4}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BusModel bus(BusOptions{.pacing = false, .faults = c.faults});
        const EndpointId desk = bus.AddEndpoint("desk");
        const EndpointId node = bus.AddEndpoint("node");
        const EndpointId watch = bus.AddEndpoint("watch");
        // Frames 1 and 3 from desk, 2 and 4 from node; the first arrives in two writes.
        Bytes first = FrameNumbered(1);
        bus.Send(desk, Bytes(first.begin(), first.begin() + 4), Nanos(0));
        bus.Send(desk, Bytes(first.begin() + 4, first.end()), Nanos(0));
        bus.Send(node, FrameNumbered(2), Nanos(0));
        bus.Send(desk, FrameNumbered(3), Nanos(0));
        bus.Send(node, FrameNumbered(4), Nanos(0));
        Heard heard;
        bus.Advance(Nanos(0), heard.Deliver());
        EXPECT_EQ(ValidFramesHeard(heard.bytes[watch]), c.valid);
        const std::size_t frame_bytes = FrameNumbered(1).size();
        EXPECT_EQ(heard.bytes[watch].size(), c.valid.size() * frame_bytes + (c.faults.corrupt_every ? frame_bytes : 0) +
                                                 c.extra_bytes);
    }
}

TEST(BusCapture, EachFrameNamesItsSenderAndWhetherItCollided)
{
    BusModel bus;
    const EndpointId desk = bus.AddEndpoint("desk");
    const EndpointId node = bus.AddEndpoint("node");
    bus.Send(desk, FrameNumbered(1), Nanos(0));
    const Nanos later = 40 * kByte;
    bus.Send(desk, FrameNumbered(2), later);
    bus.Send(node, FrameNumbered(3), later + kByte / 2);
    Heard heard;
    bus.Advance(later - Nanos(1), heard.Deliver());
    bus.Advance(80 * kByte, heard.Deliver());
    const std::vector<WireFrame> frames = bus.TakeFrames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].from, desk);
    EXPECT_EQ(frames[0].bytes, FrameNumbered(1));
    EXPECT_FALSE(frames[0].collided);
    EXPECT_EQ(frames[0].end, static_cast<Nanos::rep>(FrameNumbered(1).size()) * kByte);
    EXPECT_EQ(frames[0].delivered_at, later - Nanos(1));
    EXPECT_TRUE(frames[1].collided);
    EXPECT_TRUE(frames[2].collided);
    EXPECT_NE(frames[1].from, frames[2].from);
    EXPECT_EQ(bus.Counters(desk).frames_collided, 1u);
    EXPECT_EQ(bus.Counters(node).frames_collided, 1u);
    EXPECT_TRUE(ValidFramesHeard(heard.bytes[node]) == std::vector<std::uint8_t>{1});

    bus.Send(desk, Bytes{0x00, 0x05}, 100 * kByte);
    bus.Advance(110 * kByte, heard.Deliver());
    EXPECT_TRUE(bus.TakeFrames().empty());
    EXPECT_EQ(bus.TakeFrames(true).at(0).bytes, Bytes({0x00, 0x05})) << "an open frame at the end";
}

}  // namespace
}  // namespace telk::bus
