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

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "layout_table.h"
#include "message_boxes.h"
#include "scripted_library.h"
#include "status_texts.h"
#include "telk_form1.h"
#include "test_console.h"
#include "transmit_pump.h"
#include "view_texts.h"

namespace telk {
namespace {

// Compares text sizes from QFontMetrics with the room inside the controls of a real, shown form.
// SetUp opens the form on a scripted library, stops the timers so that no tick rewrites a text,
// and waits until the window is exposed, so fonts and geometry are those in use. The caption test
// and part of the status texts are driven by the FormControls() table, so a control added there is
// measured too. The last test needs no window and checks how WrappedDetails breaks lines.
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

// what names the message in a failure report; only text is measured.
struct ShownText {
    std::string what;
    std::string text;
};

// Every text the status line can show, with the widest values each can take.
std::vector<ShownText> StatusLineTexts()
{
    // The 200-letter arguments take the place of paths and error texts of unbounded length, so
    // their messages must stay within the line however long the input is. The lowest int is
    // written as -2'147'483'647 - 1 because 2'147'483'648 does not fit an int before the minus is
    // applied.
    std::vector<ShownText> texts = {
        {"port opened", StatusPortOpened(2)},
        {"packet sent", kStatusPacketSent},
        {"packet received", kStatusPacketReceived},
        {"port closed", NotSentPortClosed("Scan OFF", std::string(200, 'd')).shown},
        {"destination refused", NotSentRefused("Scan OFF", -2'147'483'647 - 1).shown},
        {"queue full", NotSentRefused("Scan OFF", 4).shown},
        {"own address",
         OwnAddressNotRegistered(ConversionError(ConversionError::Fault::kOverflow, "x", "TxtSAD")).shown},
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
        if (control.kind != ControlKind::kTextBox) continue;
        // Each text box adds two messages, one for each fault, since both the fault and the box's
        // name can change the width.
        for (const auto fault : {ConversionError::Fault::kNotANumber, ConversionError::Fault::kOverflow}) {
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
    // contentsRect() leaves out the label's frame, so this is narrower than width() when a frame
    // is drawn.
    const int room = status.contentsRect().width();
    // The height depends on the font and not on the text, so one check serves all messages.
    EXPECT_LE(metrics.height(), status.contentsRect().height());
    for (const ShownText& shown : StatusLineTexts()) {
        // EXPECT and not ASSERT, so that one run lists every message that is too wide.
        EXPECT_LE(metrics.horizontalAdvance(QString::fromStdString(shown.text)), room)
            << shown.what << ": '" << shown.text << "'";
    }
}

TEST_F(TextsFitTest, EveryCaptionFitsItsControl)
{
    for (const ControlEntry& control : FormControls()) {
        // A text box holds a value that changes, not a fixed caption.
        if (control.kind == ControlKind::kTextBox) continue;
        QWidget* widget = form->Control(AnyControlName::Checked(control.name));
        // The text is passed with its length in bytes, so it need not end in a null character.
        const QString caption = QString::fromUtf8(control.text.data(), static_cast<qsizetype>(control.text.size()));
        int room = widget->contentsRect().width();
        if (control.kind == ControlKind::kButton) {
            // The style keeps a margin between a button's label and its frame, taken off once for
            // each side: 80 pixels with a margin of 4 leave 72. Other controls keep their full
            // contents width.
            room -= 2 * widget->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, widget);
        }
        EXPECT_LE(widget->fontMetrics().horizontalAdvance(caption), room) << control.name;
        EXPECT_LE(widget->fontMetrics().height(), widget->contentsRect().height()) << control.name;
    }
}

TEST_F(TextsFitTest, LockedBoxTooNarrowForItsTextShowsItsStart)
{
    QLineEdit& pointer = *form->Box("Pointer");
    // A precondition: if the text fitted, its start would show in any case and the check below
    // would prove nothing.
    ASSERT_GT(pointer.fontMetrics().horizontalAdvance(pointer.text()), pointer.contentsRect().width())
        << "the box is no longer too narrow for its initial text";
    // A point just inside the left edge, at half height, lies on the first visible character.
    // cursorPositionAt() turns it into an index in the text; 0 means that the box is not scrolled,
    // while a box showing the text's end would give a larger one.
    const QPoint left_edge(pointer.contentsRect().left() + 3, pointer.height() / 2);
    EXPECT_EQ(pointer.cursorPositionAt(left_edge), 0);
}

// The "No contact" box's details at widths from narrow to wide: lines break
// between words, so both option names stay whole, nothing is lost, and the
// reason's own blank line stays.
TEST(NoContactDetails, BreakBetweenWordsNeverInsideAnOptionName)
{
    const std::string reason = "Cannot open /dev/ttyS1: No such file or directory";
    const std::string hint = "Name the serial device with --device PATH, or start with --demo for a simulated node.";
    // The narrowest width, 8, just holds "--device". The widest one tried, 98, holds the 49
    // letters of the reason and the 85 of the hint on one line each, so both extremes are covered.
    for (std::size_t width = 8; width <= 100; width += 3) {
        SCOPED_TRACE(width);
        const std::string wrapped = WrappedDetails(reason + "\n\n" + hint, width);
        std::vector<std::string> lines;
        // Splits at line breaks and keeps empty lines: "a\n\nb" gives "a", "" and "b". When no
        // break is left, min() turns npos into the size, and start then passes the size and ends
        // the loop. The <= lets a trailing break yield a last empty line.
        for (std::size_t start = 0; start <= wrapped.size();) {
            const std::size_t end = std::min(wrapped.find('\n', start), wrapped.size());
            lines.push_back(wrapped.substr(start, end - start));
            start = end + 1;
        }
        bool device_whole = false;
        bool demo_whole = false;
        std::string rejoined;
        for (const std::string& line : lines) {
            // A line may exceed the width only when it is a single word: "/dev/ttyS1:" has 11
            // letters and stays whole at width 8.
            EXPECT_TRUE(line.size() <= width || line.find(' ') == std::string::npos) << line;
            EXPECT_NE(line.back(), '-') << line;
            device_whole = device_whole || line.find("--device") != std::string::npos;
            // Needs a space or the line's end after the name, so "--demo" with other letters
            // joined to it does not count as whole.
            demo_whole = demo_whole || line.find("--demo ") != std::string::npos || line.ends_with("--demo");
            rejoined += (line.empty() ? "\n" : line + " ");
        }
        EXPECT_TRUE(device_whole && demo_whole) << wrapped;
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string()), lines.end()) << "the blank line went";
        // The first empty line marks where the reason ends and the hint begins.
        const auto blank = std::find(lines.begin(), lines.end(), std::string());
        std::string before;
        // Joins the lines with single spaces, so the result equals the reason only if each break
        // replaced exactly one space and no letter was lost. Had the blank line gone, the hint
        // would be joined on as well and the comparison would fail.
        for (auto it = lines.begin(); it != blank; ++it) before += (before.empty() ? "" : " ") + *it;
        EXPECT_EQ(before, reason);
    }
}

}  // namespace
}  // namespace telk
