// Tests of the entry points that use the codec alone: TelkEncodeFrame
// against the frames worked out by hand in docs/line-protocol.md, and
// TelkChunkFault's reason for each kind of chunk the page lists.
#include "telk_api.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "packets.h"
#include "worked_example.h"

namespace telk {
namespace {

using testing::Bytes;
// The worked example, by hand from the line protocol page.
const Bytes& kWorkedExample = testing::kConsoleCommandFrame;
using testing::Hex;
using testing::operator+;

constexpr std::uint8_t kFill = 0xAA;

// The console's default command of the page's worked example.

PacketRecord Record(std::int32_t dad, std::int32_t sad, std::uint8_t edm, std::uint8_t ack, std::uint8_t cmd,
                    const Bytes& data)
{
    PacketRecord record{};
    record.DAD = dad;
    record.SAD = sad;
    record.NDB = static_cast<std::int16_t>(data.size());
    record.EDM = edm;
    record.ACK = ack;
    record.CMD = cmd;
    if (!data.empty()) std::memcpy(record.DB, data.data(), data.size());
    record.Time = 12345.5;  // ignored by the encoder
    return record;
}

PacketRecord WorkedExampleRecord() { return Record(4, 1, 4, 1, 1, {0x80, 0, 0, 0, 0}); }

struct EncodeCase {
    std::string name;
    PacketRecord record;
    Bytes frame;
};

TEST(EncodeFrameEntryPoint, WritesTheHandWorkedFrames)
{
    const std::vector<EncodeCase> cases = {
        {"the worked example", WorkedExampleRecord(), kWorkedExample},
        // Nine zero header bytes: one code byte each, and the last run's.
        {"an all-zero header without check", Record(0, 0, 0, 0, 0, {}),
         {0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00}},
        {"the page's row write", Record(4, 1, 4, 1, 1, {0x92, 0x07, 0x00, 0xFF, 0x2A}),
         {0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x06, 0x04, 0x01, 0x01, 0x92, 0x07, 0x05, 0xFF, 0x2A, 0x95, 0xD2,
          0x00}},
        {"the highest addresses", Record(0xFFFF, 0xFFFF, 0, 2, 0, {0x01}),
         {0x00, 0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x01, 0x02, 0x02, 0x02, 0x01, 0x00}},
    };
    for (const EncodeCase& test : cases) {
        SCOPED_TRACE(test.name);
        Bytes frame(TELK_MAX_FRAME_BYTES, kFill);
        const std::int16_t length = TelkEncodeFrame(&test.record, frame.data(), static_cast<std::int16_t>(frame.size()));
        ASSERT_EQ(length, static_cast<std::int16_t>(test.frame.size()));
        EXPECT_EQ(Hex(Bytes(frame.begin(), frame.begin() + length)), Hex(test.frame));
        EXPECT_EQ(frame[static_cast<std::size_t>(length)], kFill);
    }
}

TEST(EncodeFrameEntryPoint, FitsABufferOfExactlyTheFramesLength)
{
    const PacketRecord record = WorkedExampleRecord();
    Bytes frame(kWorkedExample.size(), kFill);
    EXPECT_EQ(TelkEncodeFrame(&record, frame.data(), static_cast<std::int16_t>(frame.size())), 19);
    EXPECT_EQ(Hex(frame), Hex(kWorkedExample));
}

TEST(EncodeFrameEntryPoint, RefusesWhatNoFrameCarriesAndWritesNothing)
{
    struct Refused {
        std::string name;
        PacketRecord record;
        std::int16_t capacity;
    };
    auto with = [](auto change) {
        PacketRecord record = WorkedExampleRecord();
        change(record);
        return record;
    };
    const std::vector<Refused> cases = {
        {"DAD below 0", with([](PacketRecord& r) { r.DAD = -1; }), TELK_MAX_FRAME_BYTES},
        {"DAD above 65535", with([](PacketRecord& r) { r.DAD = 0x10000; }), TELK_MAX_FRAME_BYTES},
        {"SAD below 0", with([](PacketRecord& r) { r.SAD = -1; }), TELK_MAX_FRAME_BYTES},
        {"SAD above 65535", with([](PacketRecord& r) { r.SAD = 0x10000; }), TELK_MAX_FRAME_BYTES},
        {"NDB below 0", with([](PacketRecord& r) { r.NDB = -1; }), TELK_MAX_FRAME_BYTES},
        {"NDB above 512", with([](PacketRecord& r) { r.NDB = 513; }), TELK_MAX_FRAME_BYTES},
        {"EDM 1", with([](PacketRecord& r) { r.EDM = 1; }), TELK_MAX_FRAME_BYTES},
        {"a buffer one byte short", WorkedExampleRecord(), 18},
        {"a negative capacity", WorkedExampleRecord(), -1},
    };
    for (const Refused& test : cases) {
        SCOPED_TRACE(test.name);
        Bytes frame(TELK_MAX_FRAME_BYTES, kFill);
        EXPECT_EQ(TelkEncodeFrame(&test.record, frame.data(), test.capacity), 0);
        EXPECT_EQ(Hex(frame), Hex(Bytes(TELK_MAX_FRAME_BYTES, kFill)));
    }
    Bytes frame(TELK_MAX_FRAME_BYTES, kFill);
    const PacketRecord record = WorkedExampleRecord();
    EXPECT_EQ(TelkEncodeFrame(nullptr, frame.data(), TELK_MAX_FRAME_BYTES), 0);
    EXPECT_EQ(TelkEncodeFrame(&record, nullptr, TELK_MAX_FRAME_BYTES), 0);
}

struct ChunkCase {
    std::string name;
    Bytes chunk;
    std::int16_t reason;
};

Bytes WithoutOpening(const Bytes& chunk) { return Bytes(chunk.begin() + 1, chunk.end()); }

Bytes WorkedExampleWithCrcLow(std::uint8_t low)
{
    Bytes chunk = kWorkedExample;
    chunk[16] = low;
    return chunk;
}

TEST(ChunkFaultEntryPoint, GivesTheFirstReasonThePageLists)
{
    const Bytes too_long = Bytes{0x00} + Bytes(TELK_MAX_STUFFED_BYTES + 1, 0x01) + Bytes{0x00};
    const std::vector<ChunkCase> cases = {
        {"the worked example", kWorkedExample, TELK_CHUNK_FRAME},
        {"the worked example without its opening delimiter", WithoutOpening(kWorkedExample), TELK_CHUNK_FRAME},
        {"nothing", {}, TELK_CHUNK_OUTSIDE_FRAME},
        {"two delimiters", {0x00, 0x00}, TELK_CHUNK_OUTSIDE_FRAME},
        {"two chunks", {0x00, 0x02, 0x04, 0x00, 0x02, 0x04, 0x00}, TELK_CHUNK_OUTSIDE_FRAME},
        {"no closing delimiter", {0x00, 0x02, 0x04, 0x02}, TELK_CHUNK_INCOMPLETE},
        // Content 04 00: shorter than a header.
        {"two content bytes", {0x00, 0x02, 0x04, 0x01, 0x00}, TELK_CHUNK_BAD_LENGTH},
        // An all-zero header but for NDB 1, and no data byte.
        {"NDB 1 without its byte", {0x00, 0x01, 0x01, 0x01, 0x01, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00},
         TELK_CHUNK_BAD_LENGTH},
        {"527 stuffed bytes", too_long, TELK_CHUNK_BAD_LENGTH},
        {"a code byte past the end", {0x00, 0x07, 0x07, 0x07, 0x00}, TELK_CHUNK_BAD_STUFFING},
        // Content 04 00 01 00 01 02 04 01 01: NDB 0x0201.
        {"NDB 513", {0x00, 0x02, 0x04, 0x02, 0x01, 0x06, 0x01, 0x02, 0x04, 0x01, 0x01, 0x00},
         TELK_CHUNK_NDB_ABOVE_LIMIT},
        // Content 04 00 01 00 00 00 01 01 01: NDB 0, EDM 1.
        {"EDM 1", {0x00, 0x02, 0x04, 0x02, 0x01, 0x01, 0x01, 0x04, 0x01, 0x01, 0x01, 0x00},
         TELK_CHUNK_UNSUPPORTED_EDM},
        {"a wrong CRC", WorkedExampleWithCrcLow(0xB7), TELK_CHUNK_BAD_CHECK},
        {"a wrong CRC without the opening delimiter", WithoutOpening(WorkedExampleWithCrcLow(0xB7)),
         TELK_CHUNK_BAD_CHECK},
        {"the page's noise after a frame", {0x07, 0x07, 0x07, 0x00}, TELK_CHUNK_OUTSIDE_FRAME},
        {"NDB 513 without the opening delimiter",
         {0x02, 0x04, 0x02, 0x01, 0x06, 0x01, 0x02, 0x04, 0x01, 0x01, 0x00}, TELK_CHUNK_OUTSIDE_FRAME},
    };
    for (const ChunkCase& test : cases) {
        SCOPED_TRACE(test.name);
        PacketRecord record;
        std::memset(&record, kFill, sizeof record);
        const std::int16_t reason =
            TelkChunkFault(test.chunk.data(), static_cast<std::int32_t>(test.chunk.size()), &record);
        EXPECT_EQ(reason, test.reason);
        if (reason != TELK_CHUNK_FRAME) {
            PacketRecord untouched;
            std::memset(&untouched, kFill, sizeof untouched);
            EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
        }
        EXPECT_EQ(TelkChunkFault(test.chunk.data(), static_cast<std::int32_t>(test.chunk.size()), nullptr),
                  test.reason);
    }
    EXPECT_EQ(TelkChunkFault(nullptr, 19, nullptr), TELK_CHUNK_OUTSIDE_FRAME);
    EXPECT_EQ(TelkChunkFault(kWorkedExample.data(), -19, nullptr), TELK_CHUNK_OUTSIDE_FRAME);
}

TEST(ChunkFaultEntryPoint, FillsTheRecordOfAValidFrame)
{
    PacketRecord record;
    std::memset(&record, kFill, sizeof record);
    ASSERT_EQ(TelkChunkFault(kWorkedExample.data(), static_cast<std::int32_t>(kWorkedExample.size()), &record),
              TELK_CHUNK_FRAME);
    EXPECT_EQ(record.DAD, 4);
    EXPECT_EQ(record.SAD, 1);
    EXPECT_EQ(record.NDB, 5);
    EXPECT_EQ(record.EDM, 4);
    EXPECT_EQ(record.ACK, 1);
    EXPECT_EQ(record.CMD, 1);
    EXPECT_EQ(record.Time, 0.0);
    const Bytes data(record.DB, record.DB + TELK_MAX_DATA_BYTES);
    EXPECT_EQ(Hex(data), Hex(Bytes{0x80, 0, 0, 0, 0} + Bytes(TELK_MAX_DATA_BYTES - 5, 0)));
}

}  // namespace
}  // namespace telk
