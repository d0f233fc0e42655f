// The ticks while the line is quiet: they cost no wake-ups at all, and what
// the operator does to the boxes the ticks own (an edit of the statistics,
// a caret or a selection in the log) is still taken back at the next tick.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTextCursor>

#include <cstdint>
#include <functional>
#include <string>

#include "event_wait.h"
#include "pseudo_terminal.h"
#include "scripted_library.h"
#include "telk_form1.h"
#include "test_console.h"

namespace telk {
namespace {

using testing::PseudoTerminal;
using testing::ScriptedLibrary;

PacketRecord MonitoredPacket()
{
    PacketRecord packet{};
    packet.NDB = 1;
    packet.DB[0] = 9;
    return packet;
}

class QuietTicksTest : public ::testing::Test, protected testing::TestConsole {
protected:
    void SetUp() override
    {
        QApplication::setCursorFlashTime(0);
        serial.SetDeviceOverride(QString::fromStdString(pty.SlavePath()));
        Build(library);
        ASSERT_EQ(form->Form_Load(), TELK_Form1::StartOutcome::kRunning);
        library.spy_packets.push_back(MonitoredPacket());
        library.statistics.ReceivedPackets = 3;
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(WaitUntilResting());
    }

    bool WaitUntilResting()
    {
        return testing::WaitFor([&] { return form->Ticks().Resting(); });
    }

    // Does something to a box while the ticks rest, then waits for the
    // ticks to have run and rested again.
    bool TicksAfter(const std::function<void()>& touch)
    {
        const std::uint64_t before = form->Ticks().WakeUps();
        touch();
        return testing::WaitFor([&] { return form->Ticks().WakeUps() > before && form->Ticks().Resting(); });
    }

    PseudoTerminal pty;
    ScriptedLibrary library;
};

TEST_F(QuietTicksTest, AQuietLineCostsNoWakeUps)
{
    const std::uint64_t before = form->Ticks().WakeUps();
    QTest::qWait(300);
    EXPECT_EQ(form->Ticks().WakeUps(), before);
    // Resting is not off: the three timers stay on.
    EXPECT_TRUE(form->TxTimer().isActive());
    EXPECT_TRUE(form->RxTimer().isActive());
    EXPECT_TRUE(form->SPYTimer().isActive());
}

TEST_F(QuietTicksTest, BytesArrivingStartTheTicksAgain)
{
    const std::uint64_t before = form->Ticks().WakeUps();
    library.frame_end_byte = 0x7E;
    library.spy_packets.push_back(MonitoredPacket());
    pty.Write(QByteArray("\x01\x7E", 2));
    ASSERT_TRUE(testing::WaitFor([&] { return library.received_bytes.size() == 2; }));
    // Watched through the library: reading the log would touch it.
    EXPECT_TRUE(testing::WaitFor([&] { return library.spy_packets.empty(); }));
    EXPECT_GT(form->Ticks().WakeUps(), before);
    EXPECT_TRUE(WaitUntilResting());
}

TEST_F(QuietTicksTest, AnEditOfTheStatisticsIsUndoneAtTheNextTick)
{
    const std::string shown = form->Text("TxtStat");
    ASSERT_NE(shown.find("Received.........: 3\r\n"), std::string::npos) << shown;
    ASSERT_TRUE(TicksAfter([&] {
        form->MultiLine("TxtStat")->setFocus();
        QTest::keyClicks(form->MultiLine("TxtStat"), "typed");
    }));
    EXPECT_EQ(form->Text("TxtStat"), shown);
}

struct LogTouch {
    const char* name;
    std::function<void(MultiLineBox&)> touch;
};

class QuietLogTest : public QuietTicksTest, public ::testing::WithParamInterface<LogTouch> {};

TEST_P(QuietLogTest, TheLogsCaretIsBackAtTheEndAfterTheNextTick)
{
    MultiLineBox& log = *form->MultiLine("TxtSpy");
    const std::string text = form->Text("TxtSpy");
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(TicksAfter([&] { GetParam().touch(log); }));
    EXPECT_FALSE(log.textCursor().hasSelection());
    EXPECT_TRUE(log.textCursor().atEnd());
    EXPECT_EQ(form->Text("TxtSpy"), text);
}

INSTANTIATE_TEST_SUITE_P(Table, QuietLogTest,
                         ::testing::Values(LogTouch{"Selection",
                                                    [](MultiLineBox& log) {
                                                        QTextCursor chosen = log.textCursor();
                                                        chosen.setPosition(2);
                                                        chosen.setPosition(12, QTextCursor::KeepAnchor);
                                                        log.setTextCursor(chosen);
                                                    }},
                                           LogTouch{"Click", [](MultiLineBox& log) {
                                                        QTest::mouseClick(log.viewport(), Qt::LeftButton, {},
                                                                          QPoint(4, 4));
                                                    }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telk
