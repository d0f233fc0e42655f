// Telnet escaping and decoding: hand-built streams, each decoded whole, split
// in two at every byte position, and fed a byte at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "telnet_codec.h"

namespace telk::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// What the decoder reported, with adjacent data runs joined: chunking may
// split a run, never change it.
struct Event {
    std::string kind;
    Bytes bytes;
    bool operator==(const Event&) const = default;
};

void PrintTo(const Event& event, std::ostream* out)
{
    *out << event.kind << "[";
    for (const auto byte : event.bytes) *out << ' ' << int{byte};
    *out << " ]";
}

class Recorder : public DecoderSink {
public:
    std::vector<Event> events;

    void OnData(std::span<const std::uint8_t> bytes) override
    {
        if (bytes.empty()) {
            events.push_back({"empty data", {}});
            return;
        }
        if (events.empty() || events.back().kind != "data") events.push_back({"data", {}});
        events.back().bytes.insert(events.back().bytes.end(), bytes.begin(), bytes.end());
    }
    void OnCommand(std::uint8_t command) override { events.push_back({"command", {command}}); }
    void OnOptionVerb(std::uint8_t verb, std::uint8_t option) override { events.push_back({"verb", {verb, option}}); }
    void OnSubnegotiation(std::span<const std::uint8_t> bytes, SubnegotiationEnd end) override
    {
        const char* kind = end == SubnegotiationEnd::kComplete ? "sb"
                           : end == SubnegotiationEnd::kCut    ? "sb cut"
                                                               : "sb interrupted";
        events.push_back({kind, Bytes(bytes.begin(), bytes.end())});
    }
};

Event Data(Bytes bytes) { return {"data", std::move(bytes)}; }

struct DecodeCase {
    const char* name;
    Bytes stream;
    std::vector<Event> expected;
    std::uint64_t dropped = 0;
};

std::vector<DecodeCase> DecodeCases()
{
    const Bytes long_payload = [] {
        Bytes bytes;
        for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<std::uint8_t>(i % 200));
        return bytes;
    }();
    const Bytes first_256(long_payload.begin(), long_payload.begin() + 256);
    const Bytes exactly_256 = Repeat(7, 256);
    return {
        {"plain data", {1, 2, 3}, {Data({1, 2, 3})}},
        {"doubled IAC is one data byte", {1, 255, 255, 2}, {Data({1, 255, 2})}},
        {"a frame of nothing but 0xFF", Repeat(255, 512), {Data(Repeat(255, 256))}},
        {"odd IAC run ends in a command", {255, 255, 255, 241}, {Data({255}), {"command", {241}}}},
        {"option verb between data", {'a', 255, 251, 0, 'b'}, {Data({'a'}), {"verb", {251, 0}}, Data({'b'})}},
        {"each verb",
         {255, 251, 44, 255, 252, 1, 255, 253, 3, 255, 254, 0},
         {{"verb", {251, 44}}, {"verb", {252, 1}}, {"verb", {253, 3}}, {"verb", {254, 0}}}},
        {"verb on option 255", {255, 253, 255, 9}, {{"verb", {253, 255}}, Data({9})}},
        {"baud-rate answer with an escaped IAC",
         {255, 250, 44, 101, 0, 0, 255, 255, 0, 255, 240, 'x'},
         {{"sb", {44, 101, 0, 0, 255, 0}}, Data({'x'})}},
        {"empty subnegotiation", {255, 250, 255, 240}, {{"sb", {}}}},
        {"commands without option",
         {255, 241, 255, 249, 255, 246},
         {{"command", {241}}, {"command", {249}}, {"command", {246}}}},
        {"byte below 240 after IAC", {255, 16, 'z'}, {{"command", {16}}, Data({'z'})}},
        {"stray SE", {255, 240, 1}, {{"command", {240}}, Data({1})}},
        {"subnegotiation ended by another command",
         {255, 250, 44, 1, 2, 255, 251, 3, 'q'},
         {{"sb interrupted", {44, 1, 2}}, {"verb", {251, 3}}, Data({'q'})}},
        {"subnegotiation ended by a new one",
         {255, 250, 44, 1, 255, 250, 44, 2, 255, 240},
         {{"sb interrupted", {44, 1}}, {"sb", {44, 2}}}},
        {"exactly the longest kept subnegotiation",
         Cat({{255, 250}, exactly_256, {255, 240, 1}}),
         {{"sb", exactly_256}, Data({1})}},
        {"one byte too long is cut, the rest dropped to IAC SE",
         Cat({{255, 250}, long_payload, {255, 240, 'o', 'k'}}),
         {{"sb cut", first_256}, Data({'o', 'k'})},
         44},
        {"dropped part with doubled IACs",
         Cat({{255, 250}, exactly_256, {1, 255, 255, 2, 255, 240, 'd'}}),
         {{"sb cut", exactly_256}, Data({'d'})},
         3},
        {"command after a cut",
         Cat({{255, 250}, exactly_256, {1, 255, 253, 0}}),
         {{"sb cut", exactly_256}, {"verb", {253, 0}}},
         1},
    };
}

std::vector<Event> DecodeInChunks(const Bytes& stream, const std::vector<std::size_t>& cuts, std::uint64_t* dropped)
{
    TelnetDecoder decoder;
    Recorder recorder;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        decoder.Feed(std::span(stream).subspan(from, cut - from), recorder);
        from = cut;
    }
    decoder.Feed(std::span(stream).subspan(from), recorder);
    if (dropped) *dropped = decoder.DroppedSubnegotiationBytes();
    return recorder.events;
}

TEST(TelnetDecoder, GivesTheSameEventsHoweverTheStreamIsSplit)
{
    for (const auto& test : DecodeCases()) {
        SCOPED_TRACE(test.name);
        std::uint64_t dropped = 0;
        EXPECT_EQ(DecodeInChunks(test.stream, {}, &dropped), test.expected);
        EXPECT_EQ(dropped, test.dropped);
        for (std::size_t cut = 0; cut <= test.stream.size(); ++cut) {
            ASSERT_EQ(DecodeInChunks(test.stream, {cut}, nullptr), test.expected) << "split at " << cut;
        }
        std::vector<std::size_t> every_byte;
        for (std::size_t cut = 1; cut < test.stream.size(); ++cut) every_byte.push_back(cut);
        EXPECT_EQ(DecodeInChunks(test.stream, every_byte, &dropped), test.expected) << "byte at a time";
        EXPECT_EQ(dropped, test.dropped);
    }
}

TEST(TelnetDecoder, AnEndlessSubnegotiationIsCutOnceAndHoldsNoMore)
{
    TelnetDecoder decoder;
    Recorder recorder;
    const Bytes start{255, 250, 44};
    decoder.Feed(start, recorder);
    const Bytes flood = Repeat(0x41, 64 * 1024);
    for (int round = 0; round < 32; ++round) decoder.Feed(flood, recorder);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].kind, "sb cut");
    EXPECT_EQ(recorder.events[0].bytes.size(), kMaxSubnegotiationBytes);
    EXPECT_EQ(decoder.DroppedSubnegotiationBytes(), 32u * flood.size() + 1 - kMaxSubnegotiationBytes);
}

struct EscapeCase {
    Bytes data;
    Bytes wire;
};

TEST(TelnetEscaping, DoublesEveryIacAndNothingElse)
{
    const std::vector<EscapeCase> cases{
        {{}, {}},
        {{0, 1, 254}, {0, 1, 254}},
        {{255}, {255, 255}},
        {{255, 255}, {255, 255, 255, 255}},
        {{0xFF, 0xF0, 0xFA, 0xFF}, {0xFF, 0xFF, 0xF0, 0xFA, 0xFF, 0xFF}},
    };
    for (const auto& test : cases) EXPECT_EQ(Escaped(test.data), test.wire);
}

TEST(TelnetEscaping, EscapedDataDecodesToItselfAtAnySplit)
{
    std::mt19937 random(2217);
    Bytes data;
    for (int value = 0; value < 256; ++value) data.push_back(static_cast<std::uint8_t>(value));
    for (int i = 0; i < 2000; ++i) data.push_back(random() % 3 == 0 ? 255 : static_cast<std::uint8_t>(random()));
    const Bytes wire = Escaped(data);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = random() % 7; at < wire.size(); at += 1 + random() % 600) cuts.push_back(at);
        const auto events = DecodeInChunks(wire, cuts, nullptr);
        ASSERT_EQ(events.size(), 1u);
        ASSERT_EQ(events[0], Data(data));
    }
}

}  // namespace
}  // namespace telk::telnet
