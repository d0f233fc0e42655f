// What the operator sees of the three text views the ticks write: the
// monitor follows its log whatever the operator selected, the received view
// and the statistics show their lines, and a tick with nothing new paints
// nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "paint_watch.h"
#include "scripted_library.h"
#include "telk_form1.h"
#include "test_console.h"

namespace telk {
namespace {

using testing::PaintWatch;
using testing::ScriptedLibrary;

PacketRecord MonitoredPacket(std::uint8_t first_byte)
{
    PacketRecord packet{};
    packet.SAD = 1;
    packet.DAD = 4;
    packet.NDB = 5;
    packet.DB[0] = first_byte;
    packet.EDM = 4;
    packet.ACK = 1;
    packet.CMD = 1;
    packet.Time = 0.5;
    return packet;
}

class ViewFollowsTest : public ::testing::Test, protected testing::TestConsole {
protected:
    void SetUp() override
    {
        // A blinking caret would paint on its own.
        QApplication::setCursorFlashTime(0);
        Open(library, "/nonexistent/telk-view-port");
        StopTimers();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // A tick that logs this many packets, then lets the window paint.
    void MonitorTick(int packets)
    {
        for (int i = 0; i < packets; ++i) {
            library.spy_packets.push_back(MonitoredPacket(static_cast<std::uint8_t>(i)));
        }
        form->SPYTimer_Timer();
        QApplication::processEvents();
    }

    MultiLineBox* Log() const { return form->MultiLine("TxtSpy"); }

    // Repaints wait for the next frame; this lets a held one happen.
    void PaintHeld()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Repaints().holding(); }, 1000));
    }

    ScriptedLibrary library;
};

// True when the caret's line at this position lies wholly inside the box.
bool LineInView(const MultiLineBox& box, int position)
{
    QTextCursor at(box.document());
    at.setPosition(position);
    return box.viewport()->rect().contains(box.cursorRect(at));
}

// The start of the last line that holds text: the statistics end with a
// line break, so an empty line follows their last one.
int LastLineOfText(const MultiLineBox& box)
{
    QTextBlock block = box.document()->lastBlock();
    while (block.length() <= 1 && block.previous().isValid()) block = block.previous();
    return block.position();
}

bool EndInView(const MultiLineBox& box) { return LineInView(box, box.document()->characterCount() - 1); }

// What the operator has selected in the log before a tick, as positions
// relative to the log's end (0 is the end itself).
struct SelectionCase {
    const char* name;
    bool select;
    int anchor_from_end;
    int position_from_end;
};

void PrintTo(const SelectionCase& selection, std::ostream* out) { *out << selection.name; }

class MonitorFollowsTest : public ViewFollowsTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(MonitorFollowsTest, EveryPaintAfterATickThatAppendsShowsTheLastLine)
{
    const SelectionCase& selection = GetParam();
    const int visible_lines = Log()->viewport()->height() / Log()->fontMetrics().lineSpacing();
    for (int tick = 0; tick < 8; ++tick) {
        if (selection.select && tick > 0) {
            const int end = Log()->document()->characterCount() - 1;
            QTextCursor chosen = Log()->textCursor();
            chosen.setPosition(end - selection.anchor_from_end);
            chosen.setPosition(end - selection.position_from_end, QTextCursor::KeepAnchor);
            Log()->setTextCursor(chosen);
        }
        MonitorTick(visible_lines / 2 + 1);
        PaintHeld();

        const QScrollBar* scroll = Log()->verticalScrollBar();
        EXPECT_EQ(scroll->value(), scroll->maximum()) << "tick " << tick;
        EXPECT_TRUE(EndInView(*Log())) << "tick " << tick;
        EXPECT_FALSE(Log()->textCursor().hasSelection()) << "tick " << tick;
        EXPECT_TRUE(Log()->textCursor().atEnd()) << "tick " << tick;
    }
    EXPECT_GT(Log()->verticalScrollBar()->maximum(), visible_lines) << "the log never outgrew the box";
}

INSTANTIATE_TEST_SUITE_P(Selections, MonitorFollowsTest,
                         ::testing::Values(SelectionCase{"NoSelection", false, 0, 0},
                                           SelectionCase{"CaretNearTheTop", true, 400, 400},
                                           SelectionCase{"SelectionInTheMiddle", true, 300, 100},
                                           SelectionCase{"SelectionEndingAtTheEnd", true, 50, 0},
                                           SelectionCase{"SelectionStartingAtTheEnd", true, 0, 50}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewFollowsTest, IdleTickStillTakesBackTheCaretAndShowsNewStatistics)
{
    MonitorTick(3);
    const int end = Log()->document()->characterCount() - 1;
    // A selection that ends where the log ends is still a selection.
    QTextCursor chosen = Log()->textCursor();
    chosen.setPosition(end - 20);
    chosen.setPosition(end, QTextCursor::KeepAnchor);
    Log()->setTextCursor(chosen);
    library.statistics.ReceivedPackets = 42;

    MonitorTick(0);

    EXPECT_FALSE(Log()->textCursor().hasSelection());
    EXPECT_TRUE(Log()->textCursor().atEnd());
    EXPECT_EQ(testing::StatisticsCounter(form->Text("TxtStat"), "Received.........: "), 42);
}

TEST_F(ViewFollowsTest, ReceivedViewAndStatisticsShowAllTheirLines)
{
    library.statistics.TotalBytes = 2'147'483'647;
    for (int tick = 0; tick < 3; ++tick) {
        PacketRecord packet = MonitoredPacket(static_cast<std::uint8_t>(tick));
        packet.SAD = -2'147'483'647 - 1;
        library.rx_packets.push_back(packet);
        library.statistics.ReceivedPackets = tick;
        form->RxTimer_Timer();
        form->SPYTimer_Timer();
        QApplication::processEvents();

        for (const MultiLineBoxName name : {MultiLineBoxName("TxtReceive"), MultiLineBoxName("TxtStat")}) {
            const MultiLineBox& box = *form->MultiLine(name);
            EXPECT_TRUE(LineInView(box, 0)) << name.Name() << ": first line hidden";
            EXPECT_TRUE(LineInView(box, LastLineOfText(box))) << name.Name() << ": last line hidden";
        }
    }
}

TEST_F(ViewFollowsTest, ScreenShowsTheTicksOnceTheirHeldPaintIsDone)
{
    // Ticks back to back: their repaints are held and made together.
    for (int tick = 0; tick < 6; ++tick) {
        library.rx_packets.push_back(MonitoredPacket(static_cast<std::uint8_t>(100 + tick)));
        library.statistics.ReceivedPackets = tick + 1;
        form->RxTimer_Timer();
        MonitorTick(7);
    }
    // The boxes hold the last tick's texts before any paint shows them.
    EXPECT_EQ(form->Text("Value"), "105");
    EXPECT_EQ(form->Text("Pointer"), "105");
    PaintHeld();

    const QImage screen = form->screen()->grabWindow(form->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(screen.isNull());
    for (const char* name : {"TxtSpy", "TxtReceive", "TxtStat"}) {
        QWidget* view = form->MultiLine(MultiLineBoxName::Checked(name))->viewport();
        const QRect area(view->mapTo(form.get(), QPoint(0, 0)), view->size());
        const QImage now = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(screen.copy(area) == now) << name << ": the screen shows an older state";
    }
    for (const char* name : {"Value", "Pointer"}) {
        QWidget* box = form->Box(BoxName::Checked(name));
        EXPECT_EQ(box->property("text").toString(), QStringLiteral("105")) << name;
        // Inside the frame: its rounded corners show the window behind.
        const QRect inside = box->rect().adjusted(2, 2, -2, -2);
        const QRect area(box->mapTo(form.get(), inside.topLeft()), inside.size());
        const QImage now = box->grab(inside).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_TRUE(screen.copy(area) == now) << name << ": the screen shows an older state";
    }
}

TEST_F(ViewFollowsTest, TickWithNothingNewPaintsNothing)
{
    library.rx_packets.push_back(MonitoredPacket(7));
    form->RxTimer_Timer();
    MonitorTick(12);
    PaintHeld();
    std::map<std::string, std::unique_ptr<PaintWatch>> counters;
    for (const char* name : {"TxtSpy", "TxtStat", "TxtReceive"}) {
        counters[name] = std::make_unique<PaintWatch>(*form->MultiLine(MultiLineBoxName::Checked(name))->viewport());
    }

    for (int tick = 0; tick < 5; ++tick) {
        form->RxTimer_Timer();
        MonitorTick(0);
    }
    for (const auto& [name, counter] : counters) EXPECT_EQ(counter->paints, 0) << name;

    // The counters do see a tick that brings something.
    MonitorTick(1);
    PaintHeld();
    EXPECT_GT(counters["TxtSpy"]->paints, 0);
}

TEST_F(ViewFollowsTest, ATickIsPaintedOnceWithItsTextsInIt)
{
    const auto receive_tick = [&](std::uint8_t first_byte) {
        library.rx_packets.push_back(MonitoredPacket(first_byte));
        form->RxTimer_Timer();
    };
    receive_tick(1);
    MonitorTick(3);
    PaintHeld();
    QApplication::processEvents();
    PaintWatch log_paints(*Log()->viewport());
    PaintWatch value_paints(*form->Box("Value"));

    receive_tick(2);
    MonitorTick(5);
    for (int settle = 0; settle < 3; ++settle) {
        PaintHeld();
        QApplication::processEvents();
    }

    // Texts put in a box while it paints would ask for a second paint.
    EXPECT_EQ(log_paints.paints, 1);
    EXPECT_EQ(value_paints.paints, 1);
}

// Value and Pointer are rewritten at every receive tick, three times a
// paint: the line edits take only the text the paint shows.
TEST_F(ViewFollowsTest, ValueAndPointerTakeOneTextAPaint)
{
    PaintHeld();
    QApplication::processEvents();
    std::map<std::string, int> texts_taken;
    std::map<std::string, QLineEdit*> boxes;
    for (const char* name : {"Value", "Pointer"}) {
        boxes[name] = form->Box(BoxName::Checked(name));
        QObject::connect(boxes[name], &QLineEdit::textChanged, [&texts_taken, name] { ++texts_taken[name]; });
    }
    for (std::uint8_t first_byte : {101, 102, 103}) {
        library.rx_packets.push_back(MonitoredPacket(first_byte));
        form->RxTimer_Timer();
    }
    for (const auto& [name, box] : boxes) EXPECT_EQ(texts_taken[name], 0) << name;

    for (int settle = 0; settle < 3; ++settle) {
        PaintHeld();
        QApplication::processEvents();
    }

    for (const auto& [name, box] : boxes) {
        EXPECT_EQ(texts_taken[name], 1) << name;
        EXPECT_EQ(box->QLineEdit::text(), QStringLiteral("103")) << name;
        EXPECT_EQ(box->cursorPosition(), 0) << name << ": a wide text would show its end";
    }
}

// Between two paints, whatever reads or touches a box finds the text of
// the last packet.
struct TouchCase {
    const char* name;
    void (*touch)(TELK_Form1& form, QLineEdit& box);
    QString (*seen)(QLineEdit& box);
};

class WaitingBoxTextTest : public ViewFollowsTest, public ::testing::WithParamInterface<TouchCase> {};

TEST_P(WaitingBoxTextTest, FindsTheLastPacketsText)
{
    PaintHeld();
    QApplication::processEvents();
    QLineEdit& box = *form->Box("Pointer");
    library.rx_packets.push_back(MonitoredPacket(17));
    form->RxTimer_Timer();
    library.rx_packets.push_back(MonitoredPacket(18));
    form->RxTimer_Timer();

    GetParam().touch(*form, box);

    EXPECT_EQ(GetParam().seen(box), QStringLiteral("18"));
}

INSTANTIATE_TEST_SUITE_P(
    Touches, WaitingBoxTextTest,
    ::testing::Values(
        TouchCase{"ReadByTheForm", [](TELK_Form1& form, QLineEdit&) { EXPECT_EQ(form.Text("Pointer"), "18"); },
                  [](QLineEdit& box) { return box.QLineEdit::text(); }},
        TouchCase{"TakenFromTheForm", [](TELK_Form1& form, QLineEdit&) { form.Box("Pointer"); },
                  [](QLineEdit& box) { return box.QLineEdit::text(); }},
        TouchCase{"SelectAllKey", [](TELK_Form1&, QLineEdit& box) { QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier); },
                  [](QLineEdit& box) { return box.selectedText(); }},
        TouchCase{"DoubleClick", [](TELK_Form1&, QLineEdit& box) { QTest::mouseDClick(&box, Qt::LeftButton, {}, QPoint(box.width() / 2, box.height() / 2)); },
                  [](QLineEdit& box) { return box.selectedText(); }},
        TouchCase{"Shown", [](TELK_Form1&, QLineEdit& box) { static_cast<void>(box.grab()); },
                  [](QLineEdit& box) { return box.QLineEdit::text(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The boxes are opaque: the form and the labels beneath a box's corners
// are not painted again for its new text.
TEST_F(ViewFollowsTest, ANewValueRepaintsNeitherTheFormNorTheLabels)
{
    PaintHeld();
    QApplication::processEvents();
    PaintWatch form_paints(*form.get());
    PaintWatch label_paints(*form->Label("Label9"));
    PaintWatch value_paints(*form->Box("Value"));
    library.rx_packets.push_back(MonitoredPacket(77));
    form->RxTimer_Timer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return value_paints.paints > 0; }, 1000));
    QApplication::processEvents();
    EXPECT_EQ(form_paints.paints, 0);
    EXPECT_EQ(label_paints.paints, 0);
}

}  // namespace
}  // namespace telk
