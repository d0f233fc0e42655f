// The receive handler: hands every waiting byte to the packet library and
// closes a port that has gone away.
#include "serial_receive.h"

#include <cstdint>

namespace telk {

namespace {

std::string PortLostText(const SerialControl& port)
{
    std::string text = "Port " + std::to_string(port.CommPort()) + " lost";
    const QString reason = port.portLostReason();
    if (!reason.isEmpty()) text += ": " + reason.toStdString();
    return text + "; port closed";
}

}  // namespace

void Serial_OnComm(SerialControl& port, PacketLibrary& library,
                   const std::function<void(const std::string&)>& status)
{
    const std::int16_t event = port.CommEvent();
    if (event == kCommEventPortLost) {
        port.setPortOpen(false);
        status(PortLostText(port));
        return;
    }
    // Line events other than received data change nothing in the console.
    if (event != kCommEventReceive) return;

    // One notification can stand for several bytes; none may be left behind
    // for a notification that will not come.
    while (port.InBufferCount() > 0) {
        const QByteArray bytes = port.Input();
        if (bytes.isEmpty()) break;
        for (const char byte : bytes) {
            library.RXByteIn(static_cast<std::int16_t>(static_cast<unsigned char>(byte)));
        }
    }
}

}  // namespace telk
