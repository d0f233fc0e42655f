// The requests a station sends as the console sends them: five data bytes,
// the CRC check, an answer wanted; a command packet carries its command byte
// in DB(1) and four parameters after it (docs/line-protocol.md). Every
// program that sends the console's requests fills them here.
#pragma once

#include <cstdint>
#include <functional>

#include "telk_records.h"

namespace telk {

inline constexpr std::uint8_t kDataPacket = 0;
inline constexpr std::uint8_t kCommandPacket = 1;

// The command bytes of a command packet's DB(1).
inline constexpr std::uint8_t kReadRowCommand = 16;    // + the row, 0..3
inline constexpr std::uint8_t kWriteRowCommand = 144;  // + the row, 0..3
inline constexpr std::uint8_t kScanOnCommand = 255;
inline constexpr std::uint8_t kScanOffCommand = 254;

// Where a send path hands its filled request: the library's SendData, or
// the window's check in front of it, which may withhold it. Returns
// SendData's result, 0 when the request was refused or withheld.
using RequestSender = std::function<std::int16_t(TxRequest&)>;

// Completes a request whose destination and first five data bytes are set
// (five data bytes, CRC check, answer wanted) and hands it to send.
std::int16_t SendFilledRequest(const RequestSender& send, TxRequest& request, std::uint8_t cmd);

}  // namespace telk
