// Back-pressure between the serial port and the packet library. The bytes
// between two delimiters go over in one RXBytesIn call where the library
// takes runs: such a run completes no frame, so the room is looked at only
// before it and before each delimiter, exactly where it could change. That
// speed-up relies on RXBytesIn taking the whole of a run without a
// delimiter (telk_api.h); a library that takes none is fed byte by byte.
#include "receive_feed.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace telk {

qsizetype ReceiveFeed::FeedBytes(QByteArrayView bytes, PacketLibrary& library)
{
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto size = static_cast<std::size_t>(bytes.size());
    std::size_t fed = 0;
    while (fed < size && room_.ReceivedFrameFits()) {
        const auto* delimiter =
            static_cast<const std::uint8_t*>(std::memchr(data + fed, TELK_FRAME_DELIMITER, size - fed));
        const std::size_t run = delimiter != nullptr ? static_cast<std::size_t>(delimiter - (data + fed)) : size - fed;
        if (run > 1 && runs_taken_) {
            const auto count =
                static_cast<std::int16_t>(std::min<std::size_t>(run, std::numeric_limits<std::int16_t>::max()));
            const std::int16_t taken = library.RXBytesIn(data + fed, count);
            if (taken > 0) {
                fed += static_cast<std::size_t>(taken);
                continue;
            }
            runs_taken_ = false;
        }
        if (library.RXByteIn(static_cast<std::int16_t>(data[fed])) != 0) room_.CountReceivedFrame();
        ++fed;
    }
    return static_cast<qsizetype>(fed);
}

void ReceiveFeed::FeedWaiting(SerialControl& port, PacketLibrary& library)
{
    held_back_ = true;
    while (room_.ReceivedFrameFits()) {
        if (taken_next_ < taken_.size()) {
            taken_next_ += FeedBytes(QByteArrayView(taken_).sliced(taken_next_), library);
            continue;
        }
        taken_.clear();
        taken_next_ = 0;
        const QByteArrayView input = port.InBufferCount() > 0 ? port.InputView() : QByteArrayView();
        if (input.isEmpty()) {
            held_back_ = false;
            return;
        }
        const qsizetype fed = FeedBytes(input, library);
        // Input can return more than one byte; the rest wait here.
        if (fed < input.size()) taken_ = input.sliced(fed).toByteArray();
    }
}

void ReceiveFeed::ForgetTakenBytes()
{
    taken_.clear();
    taken_next_ = 0;
}

}  // namespace telk
