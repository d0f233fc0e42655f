// Back-pressure between the serial port and the packet library.
#include "receive_feed.h"

namespace telk {

void ReceiveFeed::FeedWaiting(SerialControl& port, PacketLibrary& library)
{
    held_back_ = true;
    while (room_.ReceivedFrameFits()) {
        if (taken_next_ >= taken_.size()) {
            taken_.clear();
            taken_next_ = 0;
            if (port.InBufferCount() > 0) taken_ = port.Input();
            if (taken_.isEmpty()) {
                held_back_ = false;
                return;
            }
        }
        const auto byte = static_cast<unsigned char>(taken_[taken_next_++]);
        if (library.RXByteIn(static_cast<std::int16_t>(byte)) != 0) room_.CountReceivedFrame();
    }
}

void ReceiveFeed::ForgetTakenBytes()
{
    taken_.clear();
    taken_next_ = 0;
}

}  // namespace telk
