// libFuzzer target for the pcapng reader, which reads files from anywhere:
// no crash, no read out of bounds, and the same packets and error whether the
// file comes whole or in two pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "pcapng_reader.h"

namespace {

struct Outcome {
    std::vector<telk::capture::CapturedPacket> packets;
    std::string error;
};

Outcome Read(std::span<const std::uint8_t> file, std::size_t split)
{
    telk::capture::PcapngReader reader;
    Outcome outcome;
    const std::span<const std::uint8_t> pieces[] = {file.first(split), file.subspan(split)};
    for (int piece = 0; piece <= 2; ++piece) {
        if (piece < 2) {
            reader.Append(pieces[piece]);
        } else {
            reader.End();
        }
        for (auto step = reader.Next(); step != telk::capture::PcapngReader::Step::kNeedMore; step = reader.Next()) {
            if (step == telk::capture::PcapngReader::Step::kPacket) {
                outcome.packets.push_back(reader.packet());
                continue;
            }
            // Errors name the byte where the block began, the same either way.
            if (step == telk::capture::PcapngReader::Step::kError) outcome.error = reader.error();
            return outcome;
        }
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> file(data, size);
    const Outcome whole = Read(file, size);
    const Outcome split = Read(file, size == 0 ? 0 : data[0] % (size + 1));
    if (whole.error != split.error || whole.packets.size() != split.packets.size()) std::abort();
    for (std::size_t index = 0; index < whole.packets.size(); ++index) {
        if (whole.packets[index].time != split.packets[index].time ||
            whole.packets[index].bytes != split.packets[index].bytes ||
            whole.packets[index].outbound != split.packets[index].outbound) {
            std::abort();
        }
    }
    return 0;
}
