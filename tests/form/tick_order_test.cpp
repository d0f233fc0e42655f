// The order of the window's three timers within one tick, seen from the
// window one tick after something happened: the transmit tick first, so
// that the monitor and the counts already show the frame a click sent; the
// receive tick before the monitor tick, so that bytes held back while the
// library's queues were full are fed in the same tick.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QObject>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_wait.h"
#include "pseudo_terminal.h"
#include "scripted_library.h"
#include "telk_form1.h"
#include "test_console.h"

namespace telk {
namespace {

using testing::PseudoTerminal;
using testing::ScriptedLibrary;

// 14:03:27 on some day, as the library stamps its records.
constexpr double kStampTime = 46000.0 + (14 * 3600 + 3 * 60 + 27) / 86400.0;

// Does to the other queues what the packet library does when the console
// takes a frame for writing: the frame's packet enters the monitor queue and
// is counted as transmitted. Nothing shows before the frame is taken.
class TransmitMonitoringLibrary : public ScriptedLibrary {
public:
    std::int16_t SendData(TxRequest& request) override
    {
        if (ScriptedLibrary::SendData(request) == 0) return 0;
        TxFrame frame{};
        frame.Length = 3;
        frame.Data[0] = 0x7E;
        frame.Data[1] = 0x55;
        frame.Data[2] = 0x7E;
        frames.push_back(frame);
        PacketRecord packet{};
        packet.SAD = addresses.empty() ? 0 : addresses.back();
        packet.DAD = request.DAD;
        packet.NDB = request.NDB;
        for (int i = 0; i < request.NDB; ++i) packet.DB[i] = request.DB[i];
        packet.EDM = request.EDM;
        packet.ACK = request.ACK;
        packet.CMD = request.CMD;
        packet.Time = kStampTime;
        waiting_for_transmit_.push_back(packet);
        return 1;
    }

    std::int16_t GetTXPacket(TxFrame& frame) override
    {
        if (ScriptedLibrary::GetTXPacket(frame) == 0) return 0;
        spy_packets.push_back(waiting_for_transmit_.front());
        waiting_for_transmit_.pop_front();
        ++statistics.TransmittedPackets;
        return 1;
    }

private:
    std::deque<PacketRecord> waiting_for_transmit_;
};

class TickOrderTest : public ::testing::Test, protected testing::TestConsole {
protected:
    void SetUp() override
    {
        serial.SetDeviceOverride(QString::fromStdString(pty.SlavePath()));
        Build(library);
        ASSERT_EQ(form->Form_Load(), TELK_Form1::StartOutcome::kRunning);
    }

    // Makes cause() happen, runs the event loop until the next tick has run
    // each of the three timers, then has look() read the window. Timers run
    // while the transmit tick writes a frame (it switches itself off for
    // that and yields) belong to the write, not to the tick around it.
    bool OneTickAfter(const std::function<void()>& cause, const std::function<void()>& look)
    {
        const std::array<TickTimer*, 3> timers{&form->TxTimer(), &form->RxTimer(), &form->SPYTimer()};
        std::array<bool, 3> ticked{};
        bool looked = false;
        std::vector<QMetaObject::Connection> connections;
        for (std::size_t index = 0; index < timers.size(); ++index) {
            connections.push_back(QObject::connect(timers[index], &TickTimer::timeout, [&, index] {
                if (looked || !form->TxTimer().isActive()) return;
                ticked[index] = true;
                if (ticked == std::array<bool, 3>{true, true, true}) {
                    looked = true;
                    look();
                }
            }));
        }
        cause();
        const bool done = testing::WaitFor([&] { return looked; });
        for (const QMetaObject::Connection& connection : connections) QObject::disconnect(connection);
        return done;
    }

    PseudoTerminal pty;
    TransmitMonitoringLibrary library;
};

TEST_F(TickOrderTest, OneTickAfterAClickTheMonitorAndTheCountsShowTheSentFrame)
{
    form->Box("TxtDAD")->setText("4");
    form->Box("Command")->setText("16");
    for (const char* box : {"C1", "C2", "C3", "C4"}) form->Box(BoxName::Checked(box))->setText("7");
    std::string log;
    std::string statistics;
    ASSERT_TRUE(OneTickAfter([&] { form->Button("CMDsend")->click(); },
                             [&] {
                                 log = form->Text("TxtSpy");
                                 statistics = form->Text("TxtStat");
                             }));
    EXPECT_EQ(log, "14:03:27 | 00001 | 00004 | 4 | 1 | 1 | 016 007 007 007 007 \r\n");
    EXPECT_NE(statistics.find("Transmitted......: 1\r\n"), std::string::npos) << statistics;
    EXPECT_EQ(pty.ReadCount(3), QByteArray("\x7E\x55\x7E", 3));
}

TEST_F(TickOrderTest, OneTickAfterTheQueuesFilledTheBytesHeldBackAreFed)
{
    StopTimers();
    // 300 two-byte frames: the 257th finds both queues full and waits.
    library.frame_end_byte = 0x7E;
    QByteArray frames;
    for (int i = 0; i < 300; ++i) frames.append("\x01\x7E", 2);
    pty.Write(frames);
    ASSERT_TRUE(testing::WaitFor(
        [&] { return static_cast<std::size_t>(serial.InBufferCount()) + library.received_bytes.size() >= 600; }));
    ASSERT_EQ(library.received_bytes.size(), 512u);

    std::size_t fed = 0;
    ASSERT_TRUE(OneTickAfter(
        [&] {
            form->TxTimer().start();
            form->RxTimer().start();
            form->SPYTimer().start();
        },
        [&] { fed = library.received_bytes.size(); }));
    EXPECT_EQ(fed, 600u);
}

}  // namespace
}  // namespace telk
