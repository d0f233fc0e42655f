// Telnet's byte layer: IAC escaping of outgoing bytes, and a decoder that
// turns a received stream into data, commands, option verbs and
// subnegotiations, the same whatever the TCP segments' boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace telk::telnet {

inline constexpr std::uint8_t kSe = 240;  // end of subnegotiation
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kSb = 250;  // start of subnegotiation
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kIac = 255;

inline constexpr std::uint8_t kOptionBinary = 0;
inline constexpr std::uint8_t kOptionEcho = 1;
inline constexpr std::uint8_t kOptionSuppressGoAhead = 3;
inline constexpr std::uint8_t kOptionComPort = 44;

// A subnegotiation's bytes after IAC SB (the option byte included) are kept
// up to this length. The longest one of use here is a baud-rate answer of
// six bytes (a few servers add four more); a server's signature text is the
// only long one and is not used. Beyond it the subnegotiation is reported as
// cut and the rest, up to its IAC SE, is dropped.
inline constexpr std::size_t kMaxSubnegotiationBytes = 256;

// Appends bytes to out with every IAC doubled, as data and subnegotiation
// payloads travel.
void AppendEscaped(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> Escaped(std::span<const std::uint8_t> bytes);

enum class SubnegotiationEnd {
    kComplete,     // ended by IAC SE
    kCut,          // reached kMaxSubnegotiationBytes; the rest is dropped
    kInterrupted,  // an IAC with another command came before IAC SE
};

class DecoderSink {
public:
    virtual ~DecoderSink() = default;
    // A run of data bytes, IAC IAC already undone.
    virtual void OnData(std::span<const std::uint8_t> bytes) = 0;
    // IAC followed by a command that takes no option (NOP, GA, AYT, ...).
    virtual void OnCommand(std::uint8_t command) = 0;
    // IAC WILL/WONT/DO/DONT option.
    virtual void OnOptionVerb(std::uint8_t verb, std::uint8_t option) = 0;
    // bytes: the option code followed by the payload, unescaped; empty for
    // IAC SB IAC SE.
    virtual void OnSubnegotiation(std::span<const std::uint8_t> bytes, SubnegotiationEnd end) = 0;
};

class TelnetDecoder {
public:
    void Feed(std::span<const std::uint8_t> bytes, DecoderSink& sink);
    // Bytes dropped after cuts, for the statistics.
    std::uint64_t DroppedSubnegotiationBytes() const { return dropped_; }

private:
    enum class State {
        kData,
        kIac,   // after IAC in data
        kVerb,  // after IAC WILL/WONT/DO/DONT, waiting for the option
        kSubnegotiation,
        kSubnegotiationIac,
        kDropping,  // after a cut, until IAC SE
        kDroppingIac,
    };
    // Handles the byte after an IAC; shared by data and an interrupted
    // subnegotiation.
    void AfterIac(std::uint8_t command, DecoderSink& sink);
    void KeepSubnegotiationByte(std::uint8_t byte, DecoderSink& sink);

    State state_ = State::kData;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> subnegotiation_;
    std::uint64_t dropped_ = 0;
};

}  // namespace telk::telnet
