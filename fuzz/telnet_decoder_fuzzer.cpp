// Fuzzes what a server sends: any bytes through the Telnet decoder and the
// RFC 2217 session. Checks that decoding in chunks (cut where the input's
// first bytes say) gives the same events as decoding in one piece, that no
// kept subnegotiation passes its bound, and that the session's replies stay
// proportional to what it was sent.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "rfc2217_session.h"
#include "telnet_codec.h"

namespace {

void Require(bool condition)
{
    if (!condition) std::abort();
}

// The events as one flat byte log; data runs are logged byte by byte so
// that chunking cannot change the log.
class Log : public telk::telnet::DecoderSink {
public:
    std::vector<std::uint8_t> bytes;

    void OnData(std::span<const std::uint8_t> data) override
    {
        Require(!data.empty());
        for (const auto byte : data) bytes.insert(bytes.end(), {0, byte});
    }
    void OnCommand(std::uint8_t command) override { bytes.insert(bytes.end(), {1, command}); }
    void OnOptionVerb(std::uint8_t verb, std::uint8_t option) override { bytes.insert(bytes.end(), {2, verb, option}); }
    void OnSubnegotiation(std::span<const std::uint8_t> payload, telk::telnet::SubnegotiationEnd end) override
    {
        Require(payload.size() <= telk::telnet::kMaxSubnegotiationBytes);
        bytes.insert(bytes.end(), {3, static_cast<std::uint8_t>(end), static_cast<std::uint8_t>(payload.size() >> 8),
                                   static_cast<std::uint8_t>(payload.size())});
        bytes.insert(bytes.end(), payload.begin(), payload.end());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> input(data, size);

    telk::telnet::TelnetDecoder whole_decoder;
    Log whole;
    whole_decoder.Feed(input, whole);

    // Chunk lengths from the first byte, cycling through 1..16.
    telk::telnet::TelnetDecoder chunked_decoder;
    Log chunked;
    const std::size_t step = size > 0 ? 1 + input[0] % 16 : 1;
    for (std::size_t at = 0; at < size; at += step) {
        chunked_decoder.Feed(input.subspan(at, std::min(step, size - at)), chunked);
    }
    Require(whole.bytes == chunked.bytes);
    Require(whole_decoder.DroppedSubnegotiationBytes() == chunked_decoder.DroppedSubnegotiationBytes());

    // The session: every option verb gets at most one three-byte reply, and
    // the line settings go out once.
    telk::rfc2217::Rfc2217Session session;
    const auto start = std::chrono::steady_clock::time_point{};
    session.Start(start);
    std::size_t sent = session.TakeOutgoing().size();
    for (std::size_t at = 0; at < size; at += step) {
        session.Receive(input.subspan(at, std::min(step, size - at)), start + std::chrono::milliseconds(at));
        sent += session.TakeOutgoing().size();
    }
    session.Expire(start + std::chrono::hours(1));
    Require(session.Settled());
    constexpr std::size_t kLineSettingBytes = 64;
    Require(sent <= 9 + size + kLineSettingBytes);
    return 0;
}
