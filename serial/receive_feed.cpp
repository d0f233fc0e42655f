// Back-pressure between the serial port and the packet library.
#include "receive_feed.h"

namespace telk {

void ReceiveFeed::FeedWaiting(SerialControl& port, PacketLibrary& library)
{
    held_back_ = true;
    while (room_.ReceivedFrameFits()) {
        unsigned char byte = 0;
        if (taken_next_ < taken_.size()) {
            byte = static_cast<unsigned char>(taken_[taken_next_++]);
        } else {
            taken_.clear();
            taken_next_ = 0;
            const QByteArrayView input = port.InBufferCount() > 0 ? port.InputView() : QByteArrayView();
            if (input.isEmpty()) {
                held_back_ = false;
                return;
            }
            byte = static_cast<unsigned char>(input[0]);
            // Input can return more than one byte; the rest wait here.
            if (input.size() > 1) taken_ = input.sliced(1).toByteArray();
        }
        if (library.RXByteIn(static_cast<std::int16_t>(byte)) != 0) room_.CountReceivedFrame();
    }
}

void ReceiveFeed::ForgetTakenBytes()
{
    taken_.clear();
    taken_next_ = 0;
}

}  // namespace telk
