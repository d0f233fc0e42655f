// SendFilledRequest: the fields every request of the console's shares.
#include "station_requests.h"

namespace telk {

std::int16_t SendFilledRequest(const RequestSender& send, TxRequest& request, std::uint8_t cmd)
{
    request.NDB = 5;
    request.EDM = 4;
    request.ACK = 1;
    request.CMD = cmd;
    return send(request);
}

}  // namespace telk
