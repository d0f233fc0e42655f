// The console's default command and its frame as worked out by hand from
// docs/line-protocol.md, shared by the entry-point tests.
#pragma once

#include "packets.h"
#include "telk_api.h"

namespace telk::testing {

// From 1 to 4, command 128 with four zero parameters, CMD 1, ACK 1, EDM 4.
inline TxRequest ConsoleCommand()
{
    TxRequest request{};
    request.DAD = 4;
    request.DB[0] = 128;
    request.NDB = 5;
    request.EDM = 4;
    request.ACK = 1;
    request.CMD = 1;
    return request;
}

inline const Bytes kConsoleCommandFrame = {0x00, 0x02, 0x04, 0x02, 0x01, 0x02, 0x05, 0x05, 0x04, 0x01,
                                           0x01, 0x80, 0x01, 0x01, 0x01, 0x03, 0xB6, 0x45, 0x00};

}  // namespace telk::testing
