// SendCommand: destination, command byte and four parameters into Request.
#include "telk_module1.h"

namespace telk {

namespace {

// Arguments that are plain numbers have no box to name.
template <typename Convert>
auto Named(const std::string& box, Convert convert)
{
    return box.empty() ? convert() : NamedConversion(box, convert);
}

}  // namespace

double CommandArgument::Number() const
{
    if (const auto* number = std::get_if<double>(&value_)) return *number;
    return Named(box_, [this] { return StrictNumber(std::get<std::string>(value_)); });
}

std::uint8_t CommandArgument::Byte() const
{
    const double number = Number();
    return Named(box_, [number] { return ToByte(number); });
}

std::int32_t CommandArgument::Long() const
{
    const double number = Number();
    return Named(box_, [number] { return ToLong(number); });
}

std::int16_t SendCommand(const RequestSender& send, TxRequest& request, const CommandArgument& destination,
                         const CommandArgument& command, const CommandArgument& p1, const CommandArgument& p2,
                         const CommandArgument& p3, const CommandArgument& p4)
{
    request.DAD = destination.Long();
    request.DB[0] = command.Byte();
    request.DB[1] = p1.Byte();
    request.DB[2] = p2.Byte();
    request.DB[3] = p3.Byte();
    request.DB[4] = p4.Byte();
    return SendFilledRequest(send, request, kCommandPacket);
}

std::int16_t SendCommand(PacketLibrary& library, TxRequest& request, const CommandArgument& destination,
                         const CommandArgument& command, const CommandArgument& p1, const CommandArgument& p2,
                         const CommandArgument& p3, const CommandArgument& p4)
{
    return SendCommand([&library](TxRequest& filled) { return library.SendData(filled); }, request, destination,
                       command, p1, p2, p3, p4);
}

}  // namespace telk
