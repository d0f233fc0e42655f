// The numbers of the pcapng format that the writer and the reader share:
// block types, option codes and the flags of a packet's direction.
#pragma once

#include <cstdint>

namespace telk::capture::pcapng {

inline constexpr std::uint32_t kSectionHeaderType = 0x0A0D0D0A;
inline constexpr std::uint32_t kInterfaceDescriptionType = 0x00000001;
inline constexpr std::uint32_t kEnhancedPacketType = 0x00000006;
inline constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

inline constexpr std::uint16_t kEndOfOptions = 0;
inline constexpr std::uint16_t kComment = 1;
inline constexpr std::uint16_t kApplication = 4;     // shb_userappl
inline constexpr std::uint16_t kInterfaceName = 2;   // if_name
inline constexpr std::uint16_t kInterfaceText = 3;   // if_description
inline constexpr std::uint16_t kTimeResolution = 9;  // if_tsresol
inline constexpr std::uint16_t kPacketFlags = 2;     // epb_flags
inline constexpr std::uint8_t kMicroseconds = 6;     // 10^-6 s

inline constexpr std::uint32_t kInbound = 0x1;
inline constexpr std::uint32_t kOutbound = 0x2;
inline constexpr std::uint32_t kDirectionMask = 0x3;
inline constexpr std::uint32_t kCrcError = 1u << 24;

}  // namespace telk::capture::pcapng
