// The exact texts of the console's views and messages, and the start-up
// rules for the window position and the own address.
#include "view_texts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conversions.h"
#include "status_texts.h"

namespace telk {
namespace {

std::string MonitorLine(const PacketRecord& packet)
{
    std::string line;
    AppendMonitorLine(line, packet);
    return line;
}

double At(int hours, int minutes, int seconds) { return 45000 + (hours * 3600 + minutes * 60 + seconds) / 86400.0; }

// On the heap and sized exactly, so that a read beyond the record's end is
// caught by the address sanitizer.
std::unique_ptr<PacketRecord> Packet(std::int32_t source, std::int32_t destination,
                                     std::vector<std::uint8_t> data_bytes)
{
    auto packet = std::make_unique<PacketRecord>();
    packet->SAD = source;
    packet->DAD = destination;
    packet->NDB = static_cast<std::int16_t>(data_bytes.size());
    for (std::size_t i = 0; i < data_bytes.size() && i < TELK_MAX_DATA_BYTES; ++i) packet->DB[i] = data_bytes[i];
    packet->EDM = 4;
    packet->ACK = 1;
    packet->CMD = 1;
    packet->Time = At(14, 3, 27);
    return packet;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

TEST(ReceivedPacketText, ShowsTheEightLinesSourceFirst)
{
    const auto packet = Packet(4, 1, {16, 255});
    EXPECT_EQ(
        " Source Address........: 4\r\n"
        " Destination Address...: 1\r\n"
        " Number of Databytes...: 2\r\n"
        " Data Byte value (DB1).: 16\r\n"
        " Error detection method: 4\r\n"
        " ACK/NAK...............: 1\r\n"
        " Command mode bit......: 1\r\n"
        " Time received.........: 14:03:27",
        ReceivedPacketText(*packet));
}

TEST(ReceivedPacketText, ShowsValuesUnpaddedAfterLabelsOfTwentyFiveCharacters)
{
    auto packet = Packet(-7, std::numeric_limits<std::int32_t>::min(), {});
    packet->DB[0] = 200;  // shown even though NDB is 0
    packet->EDM = 0;
    packet->ACK = 255;
    packet->CMD = 0;
    const std::vector<std::string> expected_values = {"-7", "-2147483648", "0", "200", "0", "255", "0", "14:03:27"};
    const std::vector<std::string> lines = Lines(ReceivedPacketText(*packet));
    ASSERT_EQ(expected_values.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(": ", lines[i].substr(23, 2));
        EXPECT_EQ(expected_values[i], lines[i].substr(25));
    }
}

TEST(MonitorLine, MatchesTheLogLineOfTheExample)
{
    EXPECT_EQ("14:03:27 | 00001 | 00004 | 4 | 1 | 1 | 016 255 \r\n", MonitorLine(*Packet(1, 4, {16, 255})));
}

TEST(MonitorLine, PadsAddressesToFiveDigitsAfterTheSign)
{
    struct Case {
        std::int32_t source;
        std::int32_t destination;
        std::string expected_head;
    };
    const std::vector<Case> cases = {
        {0, 99999, "14:03:27 | 00000 | 99999 | "},
        {-5, 123456, "14:03:27 | -00005 | 123456 | "},
        {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
         "14:03:27 | -2147483648 | 2147483647 | "},
    };
    for (const auto& [source, destination, expected_head] : cases) {
        SCOPED_TRACE(expected_head);
        EXPECT_EQ(expected_head + "4 | 1 | 1 | \r\n", MonitorLine(*Packet(source, destination, {})));
    }
}

TEST(MonitorLine, ShowsFlagsUnpaddedAndDataBytesInThreeDigits)
{
    auto packet = Packet(1, 4, {0, 7, 99, 100});
    packet->EDM = 0;
    packet->ACK = 10;
    packet->CMD = 255;
    EXPECT_EQ("14:03:27 | 00001 | 00004 | 0 | 10 | 255 | 000 007 099 100 \r\n", MonitorLine(*packet));
}

TEST(MonitorLine, ShowsAtMostTheRecordsDataBytes)
{
    const std::string head = "14:03:27 | 00001 | 00004 | 4 | 1 | 1 | ";
    struct Case {
        std::int16_t count;
        std::size_t shown;
    };
    for (const auto& [count, shown] : std::vector<Case>{{0, 0},
                                                        {-1, 0},
                                                        {std::numeric_limits<std::int16_t>::min(), 0},
                                                        {1, 1},
                                                        {512, 512},
                                                        {513, 512},
                                                        {std::numeric_limits<std::int16_t>::max(), 512}}) {
        SCOPED_TRACE("NDB " + std::to_string(count));
        auto packet = Packet(1, 4, std::vector<std::uint8_t>(TELK_MAX_DATA_BYTES, 42));
        packet->DB[TELK_MAX_DATA_BYTES - 1] = 9;
        packet->NDB = count;
        std::string expected = head;
        for (std::size_t i = 0; i < shown; ++i) expected += i == TELK_MAX_DATA_BYTES - 1 ? "009 " : "042 ";
        EXPECT_EQ(expected + "\r\n", MonitorLine(*packet));
    }
}

TEST(MonitorLine, AppendsAfterWhatTheLogHolds)
{
    std::string log = "typed by the operator";
    AppendMonitorLine(log, *Packet(1, 4, {16}));
    AppendMonitorLine(log, *Packet(4, 1, {}));
    EXPECT_EQ(
        "typed by the operator"
        "14:03:27 | 00001 | 00004 | 4 | 1 | 1 | 016 \r\n"
        "14:03:27 | 00004 | 00001 | 4 | 1 | 1 | \r\n",
        log);
}

TEST(StatisticsText, ShowsSevenCountersAndTheTimeWithoutUnshownCount)
{
    LinkStatistics statistics{};
    statistics.RejectedPackets = 1;
    statistics.TransmittedPackets = 22;
    statistics.ReceivedPackets = 333;
    statistics.TotalPackets = -4;
    statistics.RejectedBytes = 5;
    statistics.UnshownCount = 987654;
    statistics.ReceivedBytes = 2147483647;
    statistics.TotalBytes = 0;
    statistics.Since = At(9, 5, 3);
    EXPECT_EQ(
        "Rejected Packets.: 1\r\n"
        "Transmitted......: 22\r\n"
        "Received.........: 333\r\n"
        "Total Packets....: -4\r\n"
        "Rejected Bytes...: 5\r\n"
        "Received Bytes...: 2147483647\r\n"
        "Total Bytes......: 0\r\n"
        "Statistics since.: 09:05:03\r\n",
        StatisticsText(statistics));
}

TEST(VersionCaption, ShowsLowByteThenHighByte)
{
    struct Case {
        std::int16_t version;
        std::uint8_t low;
        std::uint8_t high;
        std::string caption;
    };
    const std::vector<Case> cases = {
        {513, 1, 2, "T.E.L.K for AVR - with DLL Version  1.2"},
        {0, 0, 0, "T.E.L.K for AVR - with DLL Version  0.0"},
        {-1, 255, 255, "T.E.L.K for AVR - with DLL Version  255.255"},
        {std::numeric_limits<std::int16_t>::min(), 0, 128, "T.E.L.K for AVR - with DLL Version  0.128"},
    };
    for (const auto& [version, low, high, caption] : cases) {
        SCOPED_TRACE("version " + std::to_string(version));
        const VersionWord word = SplitVersion(version);
        EXPECT_EQ(low, word.Low);
        EXPECT_EQ(high, word.High);
        EXPECT_EQ(caption, VersionCaption("T.E.L.K for AVR", version));
    }
}

TEST(CentredPosition, HalvesRoundedDifferencesTowardZero)
{
    struct Case {
        double screen_width, screen_height, inner_width, inner_height;
        int left, top;
    };
    const std::vector<Case> cases = {
        {15360, 11520, 12450, 7710, 1455, 1905},
        {9599, 7710, 12450, 7711, -1425, 0},  // -2851 and -1: truncated, not floored
        {2850.5, 2851.5, 0, 0, 1425, 1426},   // ties to even before halving
        {0, 0, 2850.5, 2851.5, -1425, -1426},
        {1e12, -1e12, 0, 0, 1073741823, -1073741824},  // beyond 32 bits: clamped, no failure
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("screen " + std::to_string(c.screen_width) + " x " + std::to_string(c.screen_height));
        const WindowPosition position = CentredPosition(c.screen_width, c.screen_height, c.inner_width, c.inner_height);
        EXPECT_EQ(c.left, position.left);
        EXPECT_EQ(c.top, position.top);
    }
}

TEST(OwnAddress, IsTheRoundedLeadingNumberWithoutItsSign)
{
    struct Case {
        std::string text;
        std::optional<std::int16_t> address;  // nullopt: conversion error
    };
    const std::vector<Case> cases = {
        {"1", 1},
        {"7", 7},
        {"-7", 7},
        {"2.5", 2},
        {"3.5", 4},
        {"12x", 12},
        {"&HF", 15},
        {"", 0},
        {"abc", 0},
        {"1e", 1},
        {"999", 999},
        {"32767", 32767},
        {"-32767.5", std::nullopt},
        {"1e9", std::nullopt},
        {"&H8000", std::nullopt},
        {"-32768", std::nullopt},
    };
    for (const auto& [text, address] : cases) {
        SCOPED_TRACE("text '" + text + "'");
        if (address) {
            EXPECT_EQ(*address, OwnAddress(text));
        } else {
            EXPECT_THROW(OwnAddress(text), ConversionError);
        }
    }
}

TEST(StatusTexts, KeepTheirExactWording)
{
    EXPECT_EQ(" Comport 2 was succesfully initialized", StatusPortOpened(2));
    EXPECT_EQ("No contact with COM-Port  2", NoContactText(2));
    EXPECT_EQ("No contact with COM-Port -1", NoContactText(-1));
    EXPECT_EQ("Unexpected error # 53 occured: libtelk.so not found", UnexpectedErrorText(53, "libtelk.so not found"));
    EXPECT_EQ(std::string("T.E.L.K packet received"), kStatusPacketReceived);
}

struct RefusalCase {
    std::int32_t destination;
    const char* shown;
    const char* detail;
};

// The library takes destinations 0 to 65535 (65535 the broadcast); for one of
// those a refusal can only be the full queue.
TEST(StatusTexts, RefusalNamesTheDestinationOnlyOutsideTheAddresses)
{
    const std::vector<RefusalCase> cases = {
        {-1, "Not sent: destination out of range",
         "Command not sent: the packet library refused destination -1 (0 to 65535)"},
        {0, "Not sent: transmit queue full", "Command not sent: the packet library's transmit queue is full"},
        {65535, "Not sent: transmit queue full", "Command not sent: the packet library's transmit queue is full"},
        {65536, "Not sent: destination out of range",
         "Command not sent: the packet library refused destination 65536 (0 to 65535)"},
    };
    for (const RefusalCase& row : cases) {
        const StatusText text = NotSentRefused("Command", row.destination);
        EXPECT_EQ(text.shown, row.shown) << row.destination;
        EXPECT_EQ(text.detail, row.detail) << row.destination;
        EXPECT_TRUE(text.failure) << row.destination;
    }
}

}  // namespace
}  // namespace telk
