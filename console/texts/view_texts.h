// The texts the console window shows, built without any window code: the
// received packet view, the bus monitor's log lines, the statistics, the
// caption with the library's version, the status and start-up messages, and
// the two small rules of start-up (centring and the own address).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "telk_records.h"

namespace telk {

inline constexpr const char* kStatusPacketReceived = "T.E.L.K packet received";

// The eight labelled lines of one received packet, "\r\n" between lines and
// none after the last.
std::string ReceivedPacketText(const PacketRecord& packet);

// Appends one bus monitor line, ending in "\r\n", to out, so that a whole
// tick's log is built in one text. Shows DB(1) to DB(NDB), nothing for an NDB
// below 1, and at most the record's 512 data bytes.
void AppendMonitorLine(std::string& out, const PacketRecord& packet);

// The eight statistics lines, each ending in "\r\n"; UnshownCount is left out.
std::string StatisticsText(const LinkStatistics& statistics);

// DLLVersion's 16-bit result as stored, low byte first.
VersionWord SplitVersion(std::int16_t version);
// caption + " - with DLL Version " + the low byte + "." + the high byte,
// the low byte with a blank where its sign would stand.
std::string VersionCaption(std::string_view caption, std::int16_t version);

// The window's top-left corner in twips that centres its inner area.
struct WindowPosition {
    int left;
    int top;
};
// Each difference is rounded to a 32-bit integer (an exact half to even) and
// halved toward zero. Never fails: a difference beyond 32 bits is clamped.
WindowPosition CentredPosition(double screen_width, double screen_height, double inner_width, double inner_height);

// The own-address rule: the leading number of the text without its sign,
// rounded to a 16-bit integer. Throws ConversionError above 32767.
std::int16_t OwnAddress(std::string_view text);

// " Comport 2 was succesfully initialized"
std::string StatusPortOpened(int port);
// "No contact with COM-Port  2"
std::string NoContactText(int port);
// "Port 2 reconnected: /dev/ttyUSB0"
std::string StatusPortReconnected(int port, std::string_view device);
// "Port 2 lost; retrying" while the console reopens it, "Port 2 lost" otherwise.
std::string StatusPortLost(int port, bool retrying);
// "Port 2 closed; retrying", once the start-up's warning has been confirmed.
std::string StatusPortRetrying(int port);
// "Port 2 connecting: rfc2217://rack-7:4001" while a network line connects.
std::string StatusPortConnecting(int port, std::string_view device);
// "No contact with COM-Port  2: " + reason, with "; retrying" while the
// console tries again: a network line's failure, told without a box.
std::string StatusNoContact(int port, std::string_view reason, bool retrying);
// "Port 2: " + what an rfc2217:// server runs the line at instead.
std::string StatusLineSettings(int port, std::string_view warning);

// The monitor line that follows the line of a frame the console could not
// finish writing, ending in "\r\n".
std::string MonitorNotSentLine(int written, int length);
// The line a log file gets when writing to it works again: how many
// monitor lines it missed, and why.
std::string MonitorLinesNotWrittenLine(std::uint64_t lines, std::string_view reason);

// "Unexpected error # 53 occured: " + description
std::string UnexpectedErrorText(int number, std::string_view description);

}  // namespace telk
