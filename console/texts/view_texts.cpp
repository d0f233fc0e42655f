// The texts the console window shows. A monitor line may show 512 data
// bytes, each taken whole from a table rather than formatted.
#include "view_texts.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "conversions.h"

namespace telk {
namespace {

constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kSeparator = " | ";

// "000 " to "255 ": each data byte of a monitor line in one copy.
constexpr std::array<std::array<char, 4>, 256> MakeByteGroups()
{
    std::array<std::array<char, 4>, 256> groups{};
    for (int value = 0; value < 256; ++value) {
        auto& group = groups[static_cast<std::size_t>(value)];
        group[0] = static_cast<char>('0' + value / 100);
        group[1] = static_cast<char>('0' + value / 10 % 10);
        group[2] = static_cast<char>('0' + value % 10);
        group[3] = ' ';
    }
    return groups;
}
constexpr auto kByteGroups = MakeByteGroups();

int ShownDataBytes(const PacketRecord& packet)
{
    return std::clamp(static_cast<int>(packet.NDB), 0, static_cast<int>(TELK_MAX_DATA_BYTES));
}

}  // namespace

std::string ReceivedPacketText(const PacketRecord& packet)
{
    std::string text;
    text.reserve(8 * 40);
    text.append(" Source Address........: ").append(PlainDecimal(packet.SAD)).append(kLineBreak);
    text.append(" Destination Address...: ").append(PlainDecimal(packet.DAD)).append(kLineBreak);
    text.append(" Number of Databytes...: ").append(PlainDecimal(packet.NDB)).append(kLineBreak);
    text.append(" Data Byte value (DB1).: ").append(PlainDecimal(packet.DB[0])).append(kLineBreak);
    text.append(" Error detection method: ").append(PlainDecimal(packet.EDM)).append(kLineBreak);
    text.append(" ACK/NAK...............: ").append(PlainDecimal(packet.ACK)).append(kLineBreak);
    text.append(" Command mode bit......: ").append(PlainDecimal(packet.CMD)).append(kLineBreak);
    text.append(" Time received.........: ").append(ClockText(packet.Time));
    return text;
}

void AppendMonitorLine(std::string& out, const PacketRecord& packet)
{
    out.append(ClockText(packet.Time)).append(kSeparator);
    out.append(ZeroPadded(packet.SAD, 5)).append(kSeparator);
    out.append(ZeroPadded(packet.DAD, 5)).append(kSeparator);
    out.append(PlainDecimal(packet.EDM)).append(kSeparator);
    out.append(PlainDecimal(packet.ACK)).append(kSeparator);
    out.append(PlainDecimal(packet.CMD)).append(kSeparator);
    const auto data_bytes = static_cast<std::size_t>(ShownDataBytes(packet));
    for (std::size_t i = 0; i < data_bytes; ++i) {
        out.append(kByteGroups[packet.DB[i]].data(), kByteGroups[packet.DB[i]].size());
    }
    out.append(kLineBreak);
}

std::string StatisticsText(const LinkStatistics& statistics)
{
    std::string text;
    text.reserve(8 * 32);
    const auto line = [&text](std::string_view label, const std::string& value) {
        text.append(label).append(value).append(kLineBreak);
    };
    line("Rejected Packets.: ", PlainDecimal(statistics.RejectedPackets));
    line("Transmitted......: ", PlainDecimal(statistics.TransmittedPackets));
    line("Received.........: ", PlainDecimal(statistics.ReceivedPackets));
    line("Total Packets....: ", PlainDecimal(statistics.TotalPackets));
    line("Rejected Bytes...: ", PlainDecimal(statistics.RejectedBytes));
    line("Received Bytes...: ", PlainDecimal(statistics.ReceivedBytes));
    line("Total Bytes......: ", PlainDecimal(statistics.TotalBytes));
    line("Statistics since.: ", ClockText(statistics.Since));
    return text;
}

VersionWord SplitVersion(std::int16_t version)
{
    const auto bits = static_cast<std::uint16_t>(version);
    return VersionWord{static_cast<std::uint8_t>(bits & 0xFFu), static_cast<std::uint8_t>(bits >> 8)};
}

std::string VersionCaption(std::string_view caption, std::int16_t version)
{
    const VersionWord word = SplitVersion(version);
    return std::string(caption) + " - with DLL Version " + SignedDecimal(word.Low) + "." + PlainDecimal(word.High);
}

WindowPosition CentredPosition(double screen_width, double screen_height, double inner_width, double inner_height)
{
    const auto half_of_rounded = [](double difference) {
        constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
        constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
        const double rounded = std::nearbyint(difference);
        const double clamped = std::isnan(rounded) ? 0.0 : std::clamp(rounded, kLowest, kHighest);
        return static_cast<int>(static_cast<std::int32_t>(clamped) / 2);
    };
    return WindowPosition{half_of_rounded(screen_width - inner_width), half_of_rounded(screen_height - inner_height)};
}

std::int16_t OwnAddress(std::string_view text) { return ToInteger(std::fabs(LeadingNumber(text))); }

std::string StatusPortOpened(int port) { return " Comport " + PlainDecimal(port) + " was succesfully initialized"; }

std::string NoContactText(int port) { return "No contact with COM-Port " + SignedDecimal(port); }

std::string StatusPortReconnected(int port, std::string_view device)
{
    return "Port " + PlainDecimal(port) + " reconnected: " + std::string(device);
}

std::string StatusPortLost(int port, bool retrying)
{
    return "Port " + PlainDecimal(port) + " lost" + (retrying ? "; retrying" : "");
}

std::string StatusPortRetrying(int port) { return "Port " + PlainDecimal(port) + " closed; retrying"; }

std::string StatusPortConnecting(int port, std::string_view device)
{
    return "Port " + PlainDecimal(port) + " connecting: " + std::string(device);
}

std::string StatusNoContact(int port, std::string_view reason, bool retrying)
{
    return NoContactText(port) + ": " + std::string(reason) + (retrying ? "; retrying" : "");
}

std::string StatusLineSettings(int port, std::string_view warning)
{
    return "Port " + PlainDecimal(port) + ": " + std::string(warning);
}

std::string MonitorNotSentLine(int written, int length)
{
    return "-- frame above not sent in full: " + PlainDecimal(written) + " of " + PlainDecimal(length) +
           " bytes written\r\n";
}

std::string MonitorLinesNotWrittenLine(std::uint64_t lines, std::string_view reason)
{
    return "-- " + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
           " not written to this file: " + std::string(reason) + "\r\n";
}

std::string UnexpectedErrorText(int number, std::string_view description)
{
    return "Unexpected error #" + SignedDecimal(number) + " occured: " + std::string(description);
}

}  // namespace telk
