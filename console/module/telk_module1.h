// The console's records, each existing once for the whole run, and
// SendCommand, the one routine through which command packets are sent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "conversions.h"
#include "station_requests.h"
#include "telk_binding.h"
#include "telk_records.h"

namespace telk {

struct TELK_Module1 {
    TxRequest Request{};
    PacketRecord RxPacket{};
    PacketRecord SpyPacket{};
    LinkStatistics Statistics{};
    TxFrame Frame{};
    VersionWord Version{};
    // The write values of a register write click while SendCommand runs.
    std::array<std::uint8_t, 4> WriteValues{};
};

// Runs one conversion of a box's value; its error names the box, so that
// the operator learns which box held what.
template <typename Convert>
auto NamedConversion(std::string_view box, Convert convert)
{
    try {
        return convert();
    } catch (const ConversionError& error) {
        throw ConversionError(error.fault(), error.reason(), std::string(box));
    }
}

// A number, or the current text of a box, which is read strictly.
class CommandArgument {
public:
    CommandArgument(double number) : value_(number) {}
    CommandArgument(int number) : value_(static_cast<double>(number)) {}
    CommandArgument(std::string_view text) : value_(std::string(text)) {}
    CommandArgument(const std::string& text) : value_(text) {}
    CommandArgument(const char* text) : value_(std::string(text)) {}
    // A box's text, named in the error when it is not a number.
    CommandArgument(std::string_view text, std::string_view box) : value_(std::string(text)), box_(box) {}

    // Throws ConversionError for a text that is not a number.
    double Number() const;
    // Narrowings that name the box in their error.
    std::uint8_t Byte() const;
    std::int32_t Long() const;

private:
    std::variant<double, std::string> value_;
    std::string box_;
};

// Fills every field a command packet hands over and hands the request to
// send. A conversion error leaves the call unmade. Returns send's result.
std::int16_t SendCommand(const RequestSender& send, TxRequest& request, const CommandArgument& destination,
                         const CommandArgument& command, const CommandArgument& p1, const CommandArgument& p2,
                         const CommandArgument& p3, const CommandArgument& p4);
// The same, straight to the library's SendData.
std::int16_t SendCommand(PacketLibrary& library, TxRequest& request, const CommandArgument& destination,
                         const CommandArgument& command, const CommandArgument& p1, const CommandArgument& p2,
                         const CommandArgument& p3, const CommandArgument& p4);

}  // namespace telk
