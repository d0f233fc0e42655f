// Telnet escaping and the byte-at-a-time decoder behind it.
#include "telnet_codec.h"

#include <algorithm>

namespace telk::telnet {

void AppendEscaped(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out)
{
    out.reserve(out.size() + bytes.size());
    for (const std::uint8_t byte : bytes) {
        out.push_back(byte);
        if (byte == kIac) out.push_back(kIac);
    }
}

std::vector<std::uint8_t> Escaped(std::span<const std::uint8_t> bytes)
{
    std::vector<std::uint8_t> out;
    AppendEscaped(bytes, out);
    return out;
}

void TelnetDecoder::Feed(std::span<const std::uint8_t> bytes, DecoderSink& sink)
{
    std::size_t index = 0;
    while (index < bytes.size()) {
        if (state_ == State::kData) {
            // Hand over whole runs: data is by far the most common input.
            const auto run_end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(index), bytes.end(), kIac);
            const auto run_length = static_cast<std::size_t>(run_end - bytes.begin()) - index;
            if (run_length > 0) sink.OnData(bytes.subspan(index, run_length));
            index += run_length;
            if (index < bytes.size()) {
                state_ = State::kIac;
                ++index;
            }
            continue;
        }
        const std::uint8_t byte = bytes[index++];
        switch (state_) {
        case State::kData:
            break;
        case State::kIac:
            AfterIac(byte, sink);
            break;
        case State::kVerb:
            state_ = State::kData;
            sink.OnOptionVerb(verb_, byte);
            break;
        case State::kSubnegotiation:
            if (byte == kIac) {
                state_ = State::kSubnegotiationIac;
            } else {
                KeepSubnegotiationByte(byte, sink);
            }
            break;
        case State::kSubnegotiationIac:
            if (byte == kIac) {
                state_ = State::kSubnegotiation;
                KeepSubnegotiationByte(kIac, sink);
            } else if (byte == kSe) {
                state_ = State::kData;
                sink.OnSubnegotiation(subnegotiation_, SubnegotiationEnd::kComplete);
                subnegotiation_.clear();
            } else {
                sink.OnSubnegotiation(subnegotiation_, SubnegotiationEnd::kInterrupted);
                subnegotiation_.clear();
                AfterIac(byte, sink);
            }
            break;
        case State::kDropping:
            if (byte == kIac) {
                state_ = State::kDroppingIac;
            } else {
                ++dropped_;
            }
            break;
        case State::kDroppingIac:
            if (byte == kIac) {
                state_ = State::kDropping;
                ++dropped_;
            } else if (byte == kSe) {
                state_ = State::kData;
            } else {
                AfterIac(byte, sink);
            }
            break;
        }
    }
}

void TelnetDecoder::AfterIac(std::uint8_t command, DecoderSink& sink)
{
    switch (command) {
    case kIac: {
        state_ = State::kData;
        const std::uint8_t data = kIac;
        sink.OnData(std::span(&data, 1));
        break;
    }
    case kWill:
    case kWont:
    case kDo:
    case kDont:
        verb_ = command;
        state_ = State::kVerb;
        break;
    case kSb:
        subnegotiation_.clear();
        state_ = State::kSubnegotiation;
        break;
    default:
        // Includes a stray SE and bytes below 240, which name no command.
        state_ = State::kData;
        sink.OnCommand(command);
        break;
    }
}

void TelnetDecoder::KeepSubnegotiationByte(std::uint8_t byte, DecoderSink& sink)
{
    if (subnegotiation_.size() < kMaxSubnegotiationBytes) {
        subnegotiation_.push_back(byte);
        return;
    }
    sink.OnSubnegotiation(subnegotiation_, SubnegotiationEnd::kCut);
    subnegotiation_.clear();
    ++dropped_;
    state_ = State::kDropping;
}

}  // namespace telk::telnet
