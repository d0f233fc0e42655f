// Back-pressure between the serial port and the packet library: bytes go to
// the library only while its receive and monitor queues have room, and the
// rest wait in the port until the timers have emptied the queues.
#pragma once

#include <QByteArray>

#include <cstdint>

#include "serial_control.h"
#include "packet_library.h"
#include "telk_api.h"

namespace telk {

// The library drops a packet that finds its queue full.
inline constexpr int kReceiveQueueCapacity = TELK_RECEIVE_QUEUE_SIZE;
inline constexpr int kMonitorQueueCapacity = TELK_MONITOR_QUEUE_SIZE;

// How full the library's receive and monitor queues can be, counted from
// what the console handed over since each was last emptied. RXByteIn
// reports each completed frame, so nothing has to be guessed.
class LibraryQueueRoom {
public:
    // Room for one more received frame, whatever its address: every one is
    // monitored, and it may be for this station.
    bool ReceivedFrameFits() const { return receive_ < kReceiveQueueCapacity && MonitorHeld() < kMonitorQueueCapacity; }
    // Room for the monitor's copy of a frame taken by GetTXPacket.
    bool TransmittedFrameFits() const { return MonitorHeld() < kMonitorQueueCapacity; }

    void CountReceivedFrame()
    {
        ++receive_;
        ++monitor_entries_;
    }
    // Returns the frame's place among all monitor entries, counted from 0.
    std::uint64_t CountTransmittedFrame() { return monitor_entries_++; }
    void ReceiveQueueEmptied() { receive_ = 0; }

    // The place of the entry the next GetSPYData hands out.
    std::uint64_t NextMonitorEntry() const { return monitor_taken_; }
    // One entry taken with GetSPYData; returns its place.
    std::uint64_t TakeMonitorEntry() { return monitor_taken_++; }
    // GetSPYData found nothing: whatever was counted has been taken.
    void MonitorQueueEmptied() { monitor_taken_ = monitor_entries_; }

private:
    std::uint64_t MonitorHeld() const { return monitor_entries_ - monitor_taken_; }

    int receive_ = 0;
    std::uint64_t monitor_entries_ = 0;
    std::uint64_t monitor_taken_ = 0;
};

class ReceiveFeed {
public:
    // Hands waiting bytes to the library, in arrival order, until the port has
    // none left or the library's queues are full. Called on each receive
    // notification.
    void FeedWaiting(SerialControl& port, PacketLibrary& library);
    // For each monitor tick, since bytes held back raise no new
    // notification: feeds only when the last feed stopped for want of room.
    // A feed that emptied the port leaves nothing behind, and the next byte
    // to arrive raises a notification of its own.
    void FeedHeldBack(SerialControl& port, PacketLibrary& library)
    {
        if (held_back_) FeedWaiting(port, library);
    }
    // Bytes taken from the port but not yet handed over belong to a line
    // that has gone.
    void ForgetTakenBytes();
    // The last feed stopped for want of room: bytes wait for the ticks.
    bool HeldBack() const { return held_back_; }

    LibraryQueueRoom& Room() { return room_; }

private:
    // Hands over bytes from the start while there is room; how many it took.
    qsizetype FeedBytes(QByteArrayView bytes, PacketLibrary& library);

    LibraryQueueRoom room_;
    // Input can return more than one byte; those not yet handed over.
    QByteArray taken_;
    qsizetype taken_next_ = 0;
    bool held_back_ = false;
    // Until the library takes no run: then every byte goes on its own.
    bool runs_taken_ = true;
};

}  // namespace telk
