// Texts measured with the fonts the window really uses: every caption fits
// its control, every status text fits the status line with the longest
// values it can carry, and a locked box too narrow for its text shows the
// text's start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "layout_table.h"
#include "scripted_library.h"
#include "status_texts.h"
#include "telk_form1.h"
#include "test_console.h"
#include "transmit_pump.h"
#include "view_texts.h"

namespace telk {
namespace {

class TextsFitTest : public ::testing::Test, protected testing::TestConsole {
protected:
    void SetUp() override
    {
        Open(library, "/nonexistent/telk-fit-port");
        StopTimers();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    testing::ScriptedLibrary library;
};

struct ShownText {
    std::string what;
    std::string text;
};

// Every text the status line can show, with the widest values each can take.
std::vector<ShownText> StatusLineTexts()
{
    std::vector<ShownText> texts = {
        {"port opened", StatusPortOpened(2)},
        {"packet sent", kStatusPacketSent},
        {"packet received", kStatusPacketReceived},
        {"port closed", NotSentPortClosed("Scan OFF", std::string(200, 'd')).shown},
        {"destination refused", NotSentRefused("Scan OFF", -2'147'483'647 - 1).shown},
        {"queue full", NotSentRefused("Scan OFF", 4).shown},
        {"own address",
         OwnAddressNotRegistered(ConversionError(ConversionError::Fault::Overflow, "x", "TxtSAD")).shown},
        {"log file", LogNotWritten(std::string(200, 'p'), std::string(200, 'e')).shown},
        {"log saved", LogSaved(std::string(200, 'p')).shown},
        {"log not saved", LogNotSaved(std::string(200, 'p'), std::string(200, 'e')).shown},
        {"frame port closed", FrameNotSentPortClosed()},
        {"frame byte refused", FrameNotSentPortRefused(1042, 1042)},
        {"frame port lost", FrameNotSentPortLost(1041, 1042)},
        {"frame too long", FrameRefusedTooLong(32767, 1042)},
        {"port lost", StatusPortLost(2, false)},
        {"port lost, retrying", StatusPortLost(2, true)},
        {"port closed, retrying", StatusPortRetrying(2)},
        // A link is shown as the device it leads to, never longer than this.
        {"port reconnected", StatusPortReconnected(2, "/dev/ttyUSB15")},
    };
    for (const ControlEntry& control : FormControls()) {
        if (control.kind != ControlKind::TextBox) continue;
        for (const auto fault : {ConversionError::Fault::NotANumber, ConversionError::Fault::Overflow}) {
            const ConversionError error(fault, "reason", std::string(control.name));
            texts.push_back({"unreadable " + std::string(control.name), NotSentUnreadable("Scan OFF", error).shown});
        }
    }
    return texts;
}

TEST_F(TextsFitTest, EveryStatusTextFitsTheStatusLine)
{
    const QLabel& status = *form->Label("LblStatus");
    const QFontMetrics metrics(status.font());
    const int room = status.contentsRect().width();
    EXPECT_LE(metrics.height(), status.contentsRect().height());
    for (const ShownText& shown : StatusLineTexts()) {
        EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(shown.text)), room)
            << shown.what << ": '" << shown.text << "'";
    }
}

TEST_F(TextsFitTest, EveryCaptionFitsItsControl)
{
    for (const ControlEntry& control : FormControls()) {
        if (control.kind == ControlKind::TextBox) continue;
        QWidget* widget = form->Control(AnyControlName::Checked(control.name));
        const QString caption = QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size()));
        int room = widget->contentsRect().width();
        if (control.kind == ControlKind::Button) {
            room -= 2 * widget->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, widget);
        }
        EXPECT_LE(widget->fontMetrics().horizontalAdvance(caption), room) << control.name;
        EXPECT_LE(widget->fontMetrics().height(), widget->contentsRect().height()) << control.name;
    }
}

TEST_F(TextsFitTest, LockedBoxTooNarrowForItsTextShowsItsStart)
{
    QLineEdit& pointer = *form->Box("Pointer");
    ASSERT_GT(pointer.fontMetrics().horizontalAdvance(pointer.text()), pointer.contentsRect().width())
        << "the box is no longer too narrow for its initial text";
    const QPoint left_edge(pointer.contentsRect().left() + 3, pointer.height() / 2);
    EXPECT_EQ(pointer.cursorPositionAt(left_edge), 0);
}

}  // namespace
}  // namespace telk
