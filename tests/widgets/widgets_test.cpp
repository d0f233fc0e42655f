// The window's widgets under the offscreen platform: the multi-line box's
// "\r\n" text, appends, reads of changes still waiting for the paint, caret,
// line and character caps and wrapping; the single-line box; the stand-in
// fonts.
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "case_names.h"
#include "command_button.h"
#include "multi_line_box.h"
#include "paint_watch.h"
#include "repaint_pacer.h"
#include "stand_in_font.h"
#include "text_box.h"

namespace telk {
namespace {

// How the console builds a box's text: a first set, then appends.
struct TextCase {
    const char* name;
    std::string first;
    std::vector<std::string> appends;
    std::string expected;
};

void PrintTo(const TextCase& text_case, std::ostream* out) { *out << text_case.name; }

class MultiLineBoxTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(MultiLineBoxTextTest, GivesCarriageReturnLineFeedText)
{
    for (const bool appends_wait : {false, true}) {
        SCOPED_TRACE(appends_wait ? "appends waiting for the paint" : "appends at once");
        MultiLineBox box;
        box.SetChangesWaitForPaint(appends_wait);
        box.setText(GetParam().first);
        for (const std::string& piece : GetParam().appends) box.AppendText(piece);
        EXPECT_EQ(box.TextLength(), GetParam().expected.size());
        EXPECT_EQ(box.text(), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiLineBoxTextTest,
    ::testing::Values(TextCase{"Empty", "", {}, ""}, TextCase{"OneLineNoBreak", "abc", {}, "abc"},
                      TextCase{"CrLfKept", "a\r\nb", {}, "a\r\nb"},
                      TextCase{"FinalBreakKept", "line\r\n", {}, "line\r\n"},
                      TextCase{"BlankLinesKept", "\r\n\r\nx\r\n\r\n", {}, "\r\n\r\nx\r\n\r\n"},
                      TextCase{"LoneLineFeedIsABreak", "a\nb\n", {}, "a\r\nb\r\n"},
                      TextCase{"LoneCarriageReturnIsABreak", "a\rb", {}, "a\r\nb"},
                      TextCase{"UnicodeSeparatorsAreBreaks", "a\u2028b\u2029c", {}, "a\r\nb\r\nc"},
                      TextCase{
                          "AppendsInPieces", "", {"14:03:27 | ", "016 ", "255 ", "\r\n"}, "14:03:27 | 016 255 \r\n"},
                      TextCase{"AppendContinuesTheLastLine",
                               "Rejected",
                               {"...: 0\r\n", "Transmitted\r\n"},
                               "Rejected...: 0\r\nTransmitted\r\n"},
                      TextCase{"AppendOfSeveralLines", "x\r\n", {"a\r\nb\r\n", ""}, "x\r\na\r\nb\r\n"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return info.param.name; });

TEST(MultiLineBox, SetReplacesTheWholeText)
{
    MultiLineBox box;
    box.setText("one\r\ntwo\r\n");
    box.setText("three");
    EXPECT_EQ(box.text(), "three");
}

TEST(MultiLineBox, SeparatorsPlacedInTheDocumentReadAsCrLf)
{
    MultiLineBox box;
    QTextCursor cursor(box.document());
    cursor.insertText(QStringLiteral("a"));
    cursor.insertText(QString(QChar::LineSeparator));
    cursor.insertText(QStringLiteral("b"));
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("c"));
    EXPECT_EQ(box.text(), "a\r\nb\r\nc");
}

TEST(MultiLineBox, NonAsciiTextRoundTrips)
{
    MultiLineBox box;
    box.setText(
        "Gr\xC3\xBC\xC3\x9F"
        "e\r\n\xC2\xB5s\xC2\xA0x");  // non-breaking space kept as it is
    EXPECT_EQ(box.text(),
              "Gr\xC3\xBC\xC3\x9F"
              "e\r\n\xC2\xB5s\xC2\xA0x");
    EXPECT_EQ(box.TextLength(), 11u);
}

TEST(MultiLineBox, CaretGoesAfterTheLastCharacterWithNothingSelected)
{
    MultiLineBox box;
    box.setText("first\r\n");
    box.AppendText("second\r\nthird");
    QTextCursor selection = box.textCursor();
    selection.setPosition(2);
    selection.setPosition(8, QTextCursor::KeepAnchor);
    box.setTextCursor(selection);

    box.MoveCaretToEnd();

    EXPECT_FALSE(box.textCursor().hasSelection());
    EXPECT_TRUE(box.textCursor().atEnd());
    EXPECT_EQ(box.TextLength(), std::string("first\r\nsecond\r\nthird").size());
}

class TypingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.resize(300, 120);
        box.show();
        box.setFocus();
    }
    MultiLineBox box;
};

TEST_F(TypingTest, TypedTextStaysAndTheNextLineFollowsIt)
{
    box.AppendText("line 1\r\n");
    box.MoveCaretToEnd();
    QTest::keyClicks(&box, "typed");
    box.AppendText("line 2\r\n");
    EXPECT_EQ(box.text(),
              "line 1\r\ntyped"
              "line 2\r\n");
}

TEST_F(TypingTest, AppendLeavesTheOperatorsCaretAndSelectionAlone)
{
    box.setText("abc\r\n");
    QTextCursor selection = box.textCursor();
    selection.setPosition(1);
    selection.setPosition(2, QTextCursor::KeepAnchor);
    box.setTextCursor(selection);

    box.AppendText("next\r\n");

    EXPECT_EQ(box.textCursor().anchor(), 1);
    EXPECT_EQ(box.textCursor().position(), 2);
    QTest::keyClicks(&box, "X");
    EXPECT_EQ(box.text(), "aXc\r\nnext\r\n");
}

TEST_F(TypingTest, EnterAndShiftEnterBothBreakTheLine)
{
    QTest::keyClicks(&box, "a");
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClicks(&box, "b");
    QTest::keyClick(&box, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&box, "c");
    EXPECT_EQ(box.text(), "a\r\nb\r\nc");
    EXPECT_EQ(box.TextLength(), box.text().size());
}

TEST_F(TypingTest, PastedLineBreaksBecomeCrLf)
{
    QApplication::clipboard()->setText(QStringLiteral("p\r\nq\u2028r"));
    box.paste();
    EXPECT_EQ(box.text(), "p\r\nq\r\nr");
    EXPECT_EQ(box.TextLength(), box.text().size());
}

TEST(MultiLineBox, EqualTextIsNotSetAgain)
{
    MultiLineBox box;
    const std::string statistics = "Rejected Packets.: 0\r\nTransmitted......: 3\r\n";
    box.SetTextIfChanged(statistics);
    QSignalSpy changes(box.document(), &QTextDocument::contentsChange);

    box.SetTextIfChanged(statistics);
    EXPECT_EQ(changes.count(), 0);

    box.SetTextIfChanged("Rejected Packets.: 1\r\nTransmitted......: 3\r\n");
    EXPECT_GT(changes.count(), 0);
    EXPECT_EQ(box.text(), "Rejected Packets.: 1\r\nTransmitted......: 3\r\n");
}

// A box rewritten from one text to the next, as the received view and the
// statistics are on every tick.
struct RewriteCase {
    const char* name;
    std::string before;
    std::string after;
};

void PrintTo(const RewriteCase& rewrite, std::ostream* out) { *out << rewrite.name; }

class MultiLineBoxRewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(MultiLineBoxRewriteTest, GivesExactlyTheNewText)
{
    for (const bool changes_wait : {false, true}) {
        SCOPED_TRACE(changes_wait ? "changes waiting for the paint" : "changes at once");
        MultiLineBox box;
        box.SetChangesWaitForPaint(changes_wait);
        box.SetTextIfChanged(GetParam().before);
        ASSERT_EQ(box.text(), GetParam().before);

        box.SetTextIfChanged(GetParam().after);
        EXPECT_EQ(box.TextLength(), static_cast<std::size_t>(QString::fromStdString(GetParam().after).size()));
        EXPECT_EQ(box.text(), GetParam().after);
    }
}

// "Wide" lines wrap in the on-screen boxes below.
const std::vector<RewriteCase> kRewriteCases{
    RewriteCase{"OneLineInTheMiddle", "a\r\nb: 1\r\nc\r\n", "a\r\nb: 2\r\nc\r\n"},
    RewriteCase{"LinesGrowAndShrink", "x: 9\r\ny: 10\r\n", "x: 10\r\ny: 9\r\n"},
    RewriteCase{"FirstAndLastLines", "1\r\nmiddle\r\n2", "3\r\nmiddle\r\n45"},
    RewriteCase{"SameStartOtherEnd", "Time received: 05:21:52", "Time received: 05:22:00"},
    RewriteCase{"LineEmptied", "a\r\nb\r\n", "a\r\n\r\n"},
    RewriteCase{"EmptyLineFilled", "a\r\n\r\nc", "a\r\nb\r\nc"},
    RewriteCase{"MoreLines", "a\r\nb", "a\r\nb\r\nc"},
    RewriteCase{"FewerLines", "a\r\nb\r\nc", "a"},
    RewriteCase{"AllToNothing", "a\r\nb", ""},
    RewriteCase{"NonAscii", "Z\xc3\xa4hler \xe2\x82\xac: 1\r\nb", "Z\xc3\xa4hler \xe2\x82\xac: 12\r\nb"},
    RewriteCase{"LineNowWraps", "a\r\nb: 1\r\nc\r\nd",
                "a\r\nb: 1 and a wide line, long enough to wrap in a box this narrow\r\nc\r\nd"},
    RewriteCase{"LineNoLongerWraps", "a\r\nb: 1 and a wide line, long enough to wrap in a box this narrow\r\nc\r\nd",
                "a\r\nb: 2\r\nc\r\nd"},
};

INSTANTIATE_TEST_SUITE_P(Cases, MultiLineBoxRewriteTest, ::testing::ValuesIn(kRewriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MultiLineBox, RewriteLeavesUnchangedLinesAlone)
{
    MultiLineBox box;
    const std::string first_line = "Rejected Packets.: 0\r\n";
    box.SetTextIfChanged(first_line + "Received.........: 9\r\nTotal Bytes......: 19\r\n");
    QSignalSpy changes(box.document(), &QTextDocument::contentsChange);

    box.SetTextIfChanged(first_line + "Received.........: 10\r\nTotal Bytes......: 19\r\n");

    ASSERT_GT(changes.count(), 0);
    // One paragraph separator stands for each "\r\n" in the document.
    const int second_line_at = static_cast<int>(first_line.size()) - 1;
    for (const QList<QVariant>& change : changes) {
        const int from = change.at(0).toInt();
        const int removed = change.at(1).toInt();
        EXPECT_GE(from, second_line_at);
        EXPECT_LT(from + removed, box.document()->findBlockByNumber(2).position());
    }
}

TEST_F(TypingTest, TextEditedByTheOperatorIsRewritten)
{
    for (const bool changes_wait : {false, true}) {
        SCOPED_TRACE(changes_wait ? "changes waiting for the paint" : "changes at once");
        box.SetChangesWaitForPaint(changes_wait);
        const std::string statistics = "Total Bytes......: 9\r\n";
        box.SetTextIfChanged(statistics);
        box.MoveCaretToEnd();
        QTest::keyClicks(&box, "z");
        ASSERT_EQ(box.text(), statistics + "z");

        box.SetTextIfChanged(statistics);
        EXPECT_EQ(box.text(), statistics);
    }
}

TEST(MultiLineBox, LineCapDropsWholeOldestLines)
{
    MultiLineBox one_by_one;
    MultiLineBox all_at_once;
    one_by_one.SetLineCap(3);
    all_at_once.SetLineCap(3);
    std::string everything;
    for (int i = 1; i <= 5; ++i) {
        const std::string line = "line " + std::to_string(i) + "\r\n";
        one_by_one.AppendText(line);
        everything += line;
    }
    all_at_once.AppendText(everything);

    EXPECT_EQ(one_by_one.text(), "line 3\r\nline 4\r\nline 5\r\n");
    EXPECT_EQ(all_at_once.text(), "line 3\r\nline 4\r\nline 5\r\n");
    EXPECT_EQ(one_by_one.TextLength(), one_by_one.text().size());
}

TEST(MultiLineBox, CharacterCapDropsWholeOldestLines)
{
    MultiLineBox box;
    box.SetCharacterCap(30);
    for (int i = 1; i <= 4; ++i) box.AppendText("line " + std::to_string(i) + " of ten\r\n");
    // 14 characters a line in the document, one more for its end: the third
    // line passes 30 and whole lines go until at most 27 remain.
    EXPECT_EQ(box.text(), "line 3 of ten\r\nline 4 of ten\r\n");
    box.AppendText("line 5");
    EXPECT_EQ(box.text(), "line 4 of ten\r\nline 5");
}

// The cap counts the document's characters: one per character, one per
// line break, one for the end. Lines of nine characters and a break are ten.
std::string NumberedLines(int first, int last)
{
    std::string lines;
    for (int number = first; number <= last; ++number) lines += "line 000" + std::to_string(number) + "\r\n";
    return lines;
}

TEST(MultiLineBox, CharacterCapHoldsAtItsEdgeAndTrimsToNineTenths)
{
    for (const bool appends_wait : {false, true}) {
        SCOPED_TRACE(appends_wait ? "appends waiting for the paint" : "appends at once");
        MultiLineBox box;
        box.SetChangesWaitForPaint(appends_wait);
        box.SetCharacterCap(100);
        // Nine lines, 91 characters with the end; nine more reach the cap
        // exactly, which is still within it.
        box.AppendText(NumberedLines(1, 9));
        box.AppendText("123456789");
        EXPECT_EQ(box.text(), NumberedLines(1, 9) + "123456789");
        // Ten more make 110: down to 90 means 20 to go, the two oldest
        // lines exactly, and not one line more.
        box.AppendText("0123456789");
        EXPECT_EQ(box.text(), NumberedLines(3, 9) + "1234567890123456789");
        // The line still being built stays even when it alone is too long.
        box.AppendText(std::string(150, 'x'));
        EXPECT_EQ(box.text(), "1234567890123456789" + std::string(150, 'x'));
    }
}

// Each way of reading the box, called first after the changes.
struct ReadCase {
    const char* name;
    bool by_length;
};

void PrintTo(const ReadCase& row, std::ostream* out) { *out << row.name; }

class WaitingChangesRead : public ::testing::TestWithParam<ReadCase> {
protected:
    void ExpectRead(MultiLineBox& box, const std::string& expected)
    {
        // Nothing has painted the box: what it shows is not yet the text.
        ASSERT_NE(DocumentAsCrLf(box), expected);
        if (GetParam().by_length) {
            EXPECT_EQ(box.TextLength(), expected.size());
        } else {
            EXPECT_EQ(box.text(), expected);
        }
    }

    static std::string DocumentAsCrLf(const MultiLineBox& box)
    {
        std::string shown;
        for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next()) {
            if (block != box.document()->begin()) shown += "\r\n";
            shown += block.text().toStdString();
        }
        return shown;
    }
};

TEST_P(WaitingChangesRead, AppendsAfterASetAreAllRead)
{
    MultiLineBox box;
    box.SetChangesWaitForPaint(true);
    box.setText("first\r\n");
    box.AppendText("second\r\n");
    box.AppendText("thi");
    box.AppendText("rd");
    ExpectRead(box, "first\r\nsecond\r\nthird");
}

TEST_P(WaitingChangesRead, ARewriteIsRead)
{
    MultiLineBox box;
    box.SetChangesWaitForPaint(true);
    box.setText("a\r\nb");
    box.SetTextIfChanged("a\r\nlonger b\r\nc");
    ExpectRead(box, "a\r\nlonger b\r\nc");
}

TEST_P(WaitingChangesRead, AnAppendAfterAWaitingRewriteFollowsIt)
{
    MultiLineBox box;
    box.SetChangesWaitForPaint(true);
    box.SetTextIfChanged("rewritten\r\n");
    box.AppendText("appended");
    ExpectRead(box, "rewritten\r\nappended");
}

TEST_P(WaitingChangesRead, ARewriteReplacesTheAppendsBeforeIt)
{
    MultiLineBox box;
    box.SetChangesWaitForPaint(true);
    box.setText("old\r\n");
    box.AppendText("appended\r\n");
    box.SetTextIfChanged("new");
    ExpectRead(box, "new");
}

INSTANTIATE_TEST_SUITE_P(Reads, WaitingChangesRead,
                         ::testing::Values(ReadCase{"Text", false}, ReadCase{"TextLength", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MultiLineBox, LineCapKeepsTheLineBeingBuilt)
{
    MultiLineBox box;
    box.SetLineCap(2);
    box.AppendText("a\r\nb\r\nc\r\n");
    box.AppendText("14:03:27 | ");
    box.AppendText("016 ");
    EXPECT_EQ(box.text(), "b\r\nc\r\n14:03:27 | 016 ");
}

TEST(MultiLineBox, LongLineWrapsWithoutScrollBars)
{
    MultiLineBox box;
    box.resize(200, 100);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    box.setText(std::string(300, 'x') + "\r\n" + std::string(40, 'y') + " " + std::string(40, 'z'));
    QApplication::processEvents();

    EXPECT_EQ(box.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(box.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(box.horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(box.document()->firstBlock().layout()->lineCount(), 1);
    EXPECT_GT(box.document()->lastBlock().layout()->lineCount(), 1);
}

TEST(TextBox, KeepsAtMostTheLimitWhetherTypedOrPasted)
{
    TextBox box;
    box.SetMaxCharacters(3);
    box.show();
    box.setFocus();
    QTest::keyClicks(&box, "1234");
    EXPECT_EQ(box.text().toStdString(), "123");
    box.ShowText("");
    QApplication::clipboard()->setText(QStringLiteral("98765"));
    box.paste();
    EXPECT_EQ(box.text().toStdString(), "987");
}

TEST(TextBox, EditsKeepNoUndoHistoryAndTheCaretStaysPut)
{
    TextBox box;
    box.show();
    box.setFocus();
    QTest::keyClicks(&box, "abc");
    EXPECT_FALSE(box.isUndoAvailable());
    QTest::keyClick(&box, Qt::Key_Left);
    QTest::keyClicks(&box, "X");
    EXPECT_EQ(box.text().toStdString(), "abXc");
    QApplication::clipboard()->setText(QString(10000, QChar('9')));
    box.paste();
    EXPECT_FALSE(box.isUndoAvailable());
    EXPECT_EQ(box.cursorPosition(), 10003);
    // A selection made by the operator survives the edits of others.
    box.setSelection(2, 3);
    box.insert("-");
    EXPECT_EQ(box.text().toStdString().substr(0, 4), "ab-9");
    EXPECT_EQ(box.cursorPosition(), 3);
}

TEST(CommandButton, EnterReturnAndSpaceEachClickOnce)
{
    CommandButton button(QStringLiteral("Send"));
    button.show();
    button.setFocus();
    QSignalSpy clicks(&button, &QPushButton::clicked);
    QTest::keyClick(&button, Qt::Key_Return);
    ASSERT_EQ(clicks.count(), 1);
    QTest::keyClick(&button, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(clicks.count(), 2);
    QTest::keyClick(&button, Qt::Key_Space);
    ASSERT_EQ(clicks.count(), 3);
    // Control+Enter is not a plain Enter.
    QTest::keyClick(&button, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(clicks.count(), 3);
}

TEST(TextBox, TextRoundTripsAsUtf8AndShowsItsBeginning)
{
    TextBox box;
    box.show();
    box.ShowText("\xC2\xB5-7");
    EXPECT_EQ(box.text().toStdString(), "\xC2\xB5-7");
    box.ShowText("a text far too wide for this box");
    EXPECT_EQ(box.cursorPosition(), 0);
    box.SetCentred(true);
    EXPECT_TRUE(box.alignment() & Qt::AlignHCenter);
}

// A box whose texts wait for the paint asks for one itself: nothing else
// need change on the window for the last text to be shown.
TEST(TextBox, AWaitingTextIsPaintedOnItsOwn)
{
    TextBox box;
    // Locked, as Value is: no caret blinks and paints it meanwhile.
    box.setReadOnly(true);
    box.SetTextWaitsForPaint(true);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QApplication::processEvents();
    box.ShowText("first");
    box.ShowText("last");
    EXPECT_TRUE(QTest::qWaitFor([&] { return box.QLineEdit::text() == QStringLiteral("last"); }, 1000))
        << box.QLineEdit::text().toStdString();
}

struct FontCase {
    FontChoice entry;
    bool fixed_pitch;
};

void PrintTo(const FontCase& font_case, std::ostream* out)
{
    *out << font_case.entry.face << ' ' << font_case.entry.points << (font_case.entry.bold ? " bold" : "");
}

class StandInFontTest : public ::testing::TestWithParam<FontCase> {};

TEST_P(StandInFontTest, KeepsTheKindSizeAndWeight)
{
    const FontChoice& entry = GetParam().entry;
    const QFont font = StandInFont(entry);
    const QFontInfo resolved(font);
    EXPECT_EQ(resolved.fixedPitch(), GetParam().fixed_pitch) << resolved.family().toStdString();
    EXPECT_DOUBLE_EQ(font.pointSizeF(), entry.points);
    EXPECT_EQ(font.weight(), entry.bold ? QFont::Bold : QFont::Normal);
    EXPECT_FALSE(font.italic());
}

INSTANTIATE_TEST_SUITE_P(LayoutFaces, StandInFontTest,
                         ::testing::Values(FontCase{{"Courier New", 8.25, true}, true},
                                           FontCase{{"Fixedsys", 9, false}, true},
                                           FontCase{{"MS Sans Serif", 8.25, false}, false},
                                           FontCase{{"System", 9.75, true}, false},
                                           FontCase{{"Arial", 12, true}, false}),
                         testing::PrintedCaseName());

TEST(StandInFont, FixedFacesGiveEqualWidthsToAllCharacters)
{
    const QFontMetrics metrics(StandInFont({"Courier New", 8.25, true}));
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiiiiiiiii")),
              metrics.horizontalAdvance(QStringLiteral("WWWWWWWWWW")));
}

// The fixed faces skip text shaping to lay lines out faster; what they
// draw must not change for it.
TEST(StandInFont, FixedFacesDrawAsTheShapedTextWould)
{
    const QFont unshaped = StandInFont({"Courier New", 8.25, true});
    QFont shaped = unshaped;
    shaped.setStyleStrategy(QFont::PreferDefault);
    ASSERT_NE(shaped.styleStrategy(), unshaped.styleStrategy());
    const QString text = QStringLiteral("14:03:27 | 00001 | 00004 | 4 | 1 | 1 | 128 000 255 016 fi ff AV Wa --- 0x1F");
    const auto drawn = [&](const QFont& font) {
        QImage image(QFontMetrics(font).horizontalAdvance(text) + 8, 20, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(font);
        painter.drawText(QPoint(4, 15), text);
        return image;
    };
    EXPECT_EQ(drawn(unshaped), drawn(shaped));
}

// Lines appended tick by tick are drawn as the same text set in one go:
// at the end the view follows, and far back, where lines no longer keep
// their shaped glyphs and are laid out anew when scrolled to.
TEST(MultiLineBox, AppendedLinesLookLikeTheSameTextSetAtOnce)
{
    std::string all;
    MultiLineBox appended;
    for (int tick = 0; tick < 40; ++tick) {
        std::string batch;
        for (int line = 0; line < 10; ++line) {
            batch += "line " + std::to_string(tick * 10 + line) +
                     " of the log, long enough to wrap in a box this narrow\r\n";
        }
        appended.AppendText(batch);
        all += batch;
    }
    MultiLineBox set_once;
    set_once.setText(all);
    for (MultiLineBox* box : {&appended, &set_once}) {
        box->resize(300, 200);
        box->show();
    }
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&appended));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&set_once));
    for (const int place : {1, 0}) {
        for (MultiLineBox* box : {&appended, &set_once}) {
            QScrollBar* bar = box->verticalScrollBar();
            bar->setValue(place == 1 ? bar->maximum() : 0);
        }
        ASSERT_EQ(appended.verticalScrollBar()->value(), set_once.verticalScrollBar()->value());
        const QImage shown = appended.viewport()->grab().toImage();
        const QImage expected = set_once.viewport()->grab().toImage();
        EXPECT_EQ(shown, expected) << (place == 1 ? "at the end" : "at the top");
    }
}

// A log box whose appends wait for the paint, in a window of its own, as
// the monitor is in the console's.
class WaitingAppendsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        box.SetChangesWaitForPaint(true);
        box.resize(300, 120);
    }

    void Show()
    {
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    }

    // Lines whose height the view has worked out: each cost a layout.
    int LaidOutLines() const
    {
        int laid_out = 0;
        for (QTextBlock block = box.document()->begin(); block.isValid(); block = block.next()) {
            if (block.layout()->lineCount() > 0) ++laid_out;
        }
        return laid_out;
    }

    MultiLineBox box;
};

TEST_F(WaitingAppendsTest, LinesThatScrollPastBetweenPaintsAreNeverLaidOut)
{
    Show();
    const int visible_lines = box.viewport()->height() / box.fontMetrics().lineSpacing();
    std::string last_line;
    for (int tick = 0; tick < 200; ++tick) {
        last_line = "line " + std::to_string(tick);
        box.AppendText(last_line + "\r\n");
        box.MoveCaretToEnd();
    }
    QApplication::processEvents();

    EXPECT_LE(LaidOutLines(), 2 * visible_lines + 2);
    const QScrollBar* scroll = box.verticalScrollBar();
    EXPECT_EQ(scroll->value(), scroll->maximum());
    EXPECT_GT(scroll->maximum(), 100);
    EXPECT_TRUE(box.textCursor().atEnd());
    const QTextBlock shown_last = box.document()->lastBlock().previous();
    EXPECT_EQ(shown_last.text().toStdString(), last_line);
    EXPECT_TRUE(box.viewport()->rect().contains(box.cursorRect(QTextCursor(shown_last))));
}

// What the window shows of a box's view: the pixels its backing store holds,
// not a fresh paint as grab() makes.
QImage ShownView(MultiLineBox& box)
{
    const QPoint at = box.viewport()->mapTo(&box, QPoint(0, 0));
    // Without the bits a format leaves unused, which a moved picture need
    // not keep.
    return box.screen()
        ->grabWindow(box.winId(), at.x(), at.y(), box.viewport()->width(), box.viewport()->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB888);
}

// A view at the end that gets a line or two per paint moves its picture up
// and paints only the rows that changed, and what it shows is what the same
// text set at once shows.
// Every fifth line wraps in the test's boxes.
std::string LogLine(int number)
{
    return "line " + std::to_string(number) +
           (number % 5 == 0 ? " of the log, long enough to wrap in a box this narrow" : "") + "\r\n";
}

// The view of a box of this size given this text at once, at its end.
QImage ShownWhenSetAtOnce(const std::string& text, QSize size)
{
    MultiLineBox set_once;
    set_once.resize(size);
    set_once.setText(text);
    set_once.show();
    if (!QTest::qWaitForWindowExposed(&set_once)) return {};
    set_once.verticalScrollBar()->setValue(set_once.verticalScrollBar()->maximum());
    QApplication::processEvents();
    return ShownView(set_once);
}

// A box on screen rewritten as the received view and the statistics are
// marks the rows of its changed lines itself: what the window then holds is
// what the new text set at once shows.
class RewrittenBoxOnScreenTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(RewrittenBoxOnScreenTest, ShowsWhatTheTextSetAtOnceShows)
{
    MultiLineBox box;
    box.SetChangesWaitForPaint(true);
    box.resize(300, 120);
    box.SetTextIfChanged(GetParam().before);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QApplication::processEvents();

    box.SetTextIfChanged(GetParam().after);
    QApplication::processEvents();

    EXPECT_EQ(ShownView(box), ShownWhenSetAtOnce(GetParam().after, box.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, RewrittenBoxOnScreenTest, ::testing::ValuesIn(kRewriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A line that starts to wrap can make the text taller than the view: the
// scroll range follows, as for the same text set at once.
TEST(MultiLineBox, ARewriteThatOutgrowsTheViewGetsItsScrollRange)
{
    const std::string before = "a\r\nb\r\nc\r\nd\r\ne\r\nf";
    const std::string after =
        "a\r\nb: a wide line, long enough to wrap in a box this narrow, and then to wrap once more at least\r\n"
        "c\r\nd\r\ne\r\nf";
    MultiLineBox box;
    box.SetChangesWaitForPaint(true);
    box.resize(300, 100);
    box.SetTextIfChanged(before);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QApplication::processEvents();
    ASSERT_EQ(box.verticalScrollBar()->maximum(), 0);

    box.SetTextIfChanged(after);
    QApplication::processEvents();

    MultiLineBox set_once;
    set_once.resize(box.size());
    set_once.setText(after);
    set_once.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&set_once));
    QApplication::processEvents();
    EXPECT_GT(set_once.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(box.verticalScrollBar()->maximum(), set_once.verticalScrollBar()->maximum());
}

TEST(MultiLineBox, ARewrittenLineRepaintsItsRowAlone)
{
    MultiLineBox box;
    box.SetChangesWaitForPaint(true);
    box.resize(300, 200);
    const std::string head = "Rejected Packets.: 0\r\nTransmitted......: 3\r\n";
    const std::string tail = "Total Packets....: 12\r\nRejected Bytes...: 0\r\n";
    box.SetTextIfChanged(head + "Received.........: 9\r\n" + tail);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QApplication::processEvents();
    testing::PaintWatch painted(*box.viewport());

    box.SetTextIfChanged(head + "Received.........: 10\r\n" + tail);
    QApplication::processEvents();

    // The third line's row: the view draws every line the painted region's
    // bounds cross.
    const int row = box.fontMetrics().lineSpacing();
    const QRect bounds = painted.region.boundingRect();
    EXPECT_LE(bounds.height(), row + 2) << "rows painted: " << bounds.height() / row;
    EXPECT_TRUE(painted.region.contains(QPoint(box.viewport()->width() / 2, 2 * row + row / 2 + 4)));
}

TEST_F(WaitingAppendsTest, FewNewLinesMoveThePictureAndPaintOnlyTheirRows)
{
    Show();
    std::string all;
    const auto append = [&](int number) {
        box.AppendText(LogLine(number));
        box.MoveCaretToEnd();
        all += LogLine(number);
    };
    for (int number = 0; number < 40; ++number) append(number);
    QApplication::processEvents();
    const int row = box.fontMetrics().lineSpacing();
    testing::PaintWatch painted(*box.viewport());
    for (int number = 40; number < 60; ++number) {
        painted.Reset();
        append(number);
        QApplication::processEvents();
        // The old last line and the new one, the rows the picture moved by
        // and the document's margin: three rows or four, where the whole
        // view is more than eight.
        const int rows_changed = (number % 5 == 0 ? 2 : 1) + 1;
        int painted_height = 0;
        for (const QRect& rect : painted.region) painted_height += rect.height();
        EXPECT_GT(painted_height, 0) << number;
        EXPECT_LE(painted_height, (rows_changed + 1) * row + row / 2) << number;
    }
    const QScrollBar& scroll = *box.verticalScrollBar();
    EXPECT_EQ(scroll.value(), scroll.maximum());
    EXPECT_EQ(ShownView(box), ShownWhenSetAtOnce(all, box.size()));
}

// Once the cap is reached each append drops the oldest line, which moves
// every line up a row in the document: the view still shows the last ones.
TEST_F(WaitingAppendsTest, AtTheLineCapAppendsStillShowTheLastLines)
{
    constexpr int kCap = 30;
    box.SetLineCap(kCap);
    Show();
    for (int number = 0; number < 60; ++number) {
        box.AppendText(LogLine(number));
        box.MoveCaretToEnd();
        QApplication::processEvents();
    }
    std::string last_lines;
    for (int number = 60 - kCap; number < 60; ++number) last_lines += LogLine(number);
    EXPECT_EQ(ShownView(box), ShownWhenSetAtOnce(last_lines, box.size()));
}

TEST_F(WaitingAppendsTest, WhatTheOperatorTypesGoesAfterTheWaitingLines)
{
    Show();
    box.setFocus();
    box.setText("first\r\n");
    box.MoveCaretToEnd();
    box.AppendText("second\r\n");
    QTest::keyClicks(&box, "typed");
    EXPECT_EQ(box.text(), "first\r\nsecond\r\ntyped");
}

TEST(MultiLineBox, WaitingLinesAreShownByAPaintNobodyPreparedFor)
{
    // A window that paints its box without running anything first, as
    // after an expose.
    QWidget window;
    window.resize(320, 140);
    auto* box = new MultiLineBox(&window);
    box->SetChangesWaitForPaint(true);
    box->resize(300, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    box->AppendText("shown\r\n");
    box->viewport()->repaint();

    EXPECT_EQ(box->document()->firstBlock().text().toStdString(), "shown");
}

TEST_F(WaitingAppendsTest, ABoxNeverPaintedStillKeepsItsLineCap)
{
    box.SetLineCap(10);
    for (int line = 0; line < 20'000; ++line) box.AppendText("line " + std::to_string(line) + "\r\n");
    // Hidden, the box is never painted; its waiting lines still reach the
    // document and its cap.
    EXPECT_GT(box.document()->characterCount(), 1);
    EXPECT_LE(box.document()->blockCount(), 11);
    EXPECT_EQ(box.text().substr(box.text().size() - 12), "line 19999\r\n");
}

// A window that paints the number it was last given, and counts its paints.
class NumberedWindow : public QWidget {
public:
    void Show(int number)
    {
        number_ = number;
        update();
    }
    int painted = -1;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).drawText(rect(), Qt::AlignCenter, QString::number(number_));
        painted = number_;
        ++paints;
    }

private:
    int number_ = 0;
};

// The pacer rests on how Qt paints a widget window (see repaint_pacer.h): a
// Qt version that asked for paints another way, or dropped the changes of
// a request held back, would fail here.
TEST(RepaintPacer, AHeldPaintShowsEveryChangeMadeMeanwhileOnceTheIntervalEnds)
{
    NumberedWindow window;
    window.resize(120, 40);
    // Long enough that the changes below fall inside one interval however
    // slowly the machine runs; nothing here measures speed.
    RepaintPacer pacer(window, std::chrono::milliseconds(400));
    int prepared = 0;
    pacer.BeforeEachPaint([&] { ++prepared; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Into an interval, whatever the paints of the show left.
    int number = 0;
    for (int tries = 0; !pacer.holding() && tries < 3; ++tries) {
        window.Show(++number);
        QApplication::processEvents();
    }
    ASSERT_TRUE(pacer.holding()) << "the window's paint requests no longer pass through the pacer";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pacer.holding(); }, 5000));
    // The held paint opened the next interval: the changes of each round
    // are held, and the second round shows that Qt asks again after one.
    for (int round = 0; round < 2; ++round) {
        const int paints = window.paints;
        const int prepared_before = prepared;
        window.Show(++number);
        window.Show(++number);
        QApplication::processEvents();
        ASSERT_TRUE(pacer.holding()) << round;
        EXPECT_EQ(window.paints, paints) << round;

        // The held request is let through when the interval ends, and paints
        // the last change without any request of its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pacer.holding(); }, 5000)) << round;
        EXPECT_EQ(window.painted, number) << round;
        EXPECT_EQ(window.paints, paints + 1) << round;
        EXPECT_EQ(prepared, prepared_before + 1) << round;
    }
}

}  // namespace
}  // namespace telk

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
