// The multi-line box with its older lines in the compact store: seen from
// outside it must behave as the same box holding every line in its
// document, which serves as the reference; and the store itself.
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "line_archive.h"
#include "multi_line_box.h"

namespace telk {
namespace {

// Drives a box that keeps only its newest lines in its document, mostly next to a twin without
// that limit, and compares what the two give back. Each parameterised case is one act run on both
// boxes, followed by the same reads: text, length, line count and a copy of everything. Further
// tests take one storing box through caps, rewrites, scrolling and selections. The last ones call
// the archive directly, checking the order of its lines, its counts and how it drops them.
constexpr int kLinesInDocument = 4;

std::string Numbered(int first, int last, const char* line_break = "\r\n")
{
    std::string lines;
    for (int number = first; number <= last; ++number) lines += "line " + std::to_string(number) + line_break;
    return lines;
}

struct StoreCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    // Runs once per box, so it must do the same thing each time and keep no state between the
    // runs.
    std::function<void(MultiLineBox&)> act;
};

void PrintTo(const StoreCase& store_case, std::ostream* out) { *out << store_case.name; }

class StoredLinesTest : public ::testing::TestWithParam<StoreCase> {};

// The same acts on a box that stores its old lines and one that does not
// give the same text, length, line count and copy of everything.
TEST_P(StoredLinesTest, BoxReadsAsTheOneWithoutAStore)
{
    MultiLineBox stored;
    MultiLineBox reference;
    stored.SetLinesInDocument(kLinesInDocument);
    // The box is shown before the act because some acts give it focus and send it keys.
    for (MultiLineBox* box : {&stored, &reference}) {
        box->resize(300, 120);
        box->show();
        GetParam().act(*box);
    }
    // Shows that lines really left the document; without it a box that stored nothing would pass
    // every comparison below.
    EXPECT_GT(stored.LineCount(), static_cast<std::size_t>(stored.document()->blockCount()));
    EXPECT_EQ(stored.text(), reference.text());
    EXPECT_EQ(stored.TextLength(), reference.TextLength());
    EXPECT_EQ(stored.LineCount(), reference.LineCount());

    std::vector<QString> copies;
    // Both boxes write to the one application clipboard, so each copy is read before the next
    // overwrites it.
    for (MultiLineBox* box : {&stored, &reference}) {
        box->selectAll();
        box->copy();
        copies.push_back(QApplication::clipboard()->text());
    }
    EXPECT_EQ(copies[0], copies[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Acts, StoredLinesTest,
    ::testing::Values(
        StoreCase{"LinesOneByOne",
                  [](MultiLineBox& box) {
                      for (int i = 1; i <= 20; ++i) box.AppendText(Numbered(i, i));
                  }},
        StoreCase{"OneBatch", [](MultiLineBox& box) { box.AppendText(Numbered(1, 50)); }},
        StoreCase{"EveryKindOfBreak",
                  [](MultiLineBox& box) {
                      // Each group ends with its own break and the next starts with "line", so no
                      // stray "\r" and "\n" meet and merge into one break.
                      box.AppendText(Numbered(1, 5, "\r") + Numbered(6, 10, "\n") + Numbered(11, 15, "\r\n"));
                  }},
        StoreCase{"NonAscii",
                  [](MultiLineBox& box) {
                      // Characters of two, three and four bytes. The last takes two UTF-16 units,
                      // so a line without its break is 10 bytes but 5 units, and a count of bytes
                      // would differ.
                      for (int i = 0; i < 10; ++i) box.AppendText("\xC3\xA9\xE2\x82\xAC \xF0\x9F\x98\x80\r\n");
                  }},
        StoreCase{"PiecesOfLines",
                  [](MultiLineBox& box) {
                      // Only the third append ends the line, so the box repeatedly holds an
                      // unfinished last line.
                      for (int i = 1; i <= 12; ++i) {
                          box.AppendText("head " + std::to_string(i) + " | ");
                          box.AppendText("007 ");
                          box.AppendText("\r\n");
                      }
                  }},
        StoreCase{"TypedBetweenAppends",
                  [](MultiLineBox& box) {
                      box.setFocus();
                      box.AppendText(Numbered(1, 8));
                      box.MoveCaretToEnd();
                      QTest::keyClicks(&box, "typed");
                      QTest::keyClick(&box, Qt::Key_Return);
                      QTest::keyClicks(&box, "more ");
                      box.AppendText(Numbered(9, 16));
                  }},
        StoreCase{"LineCap",
                  [](MultiLineBox& box) {
                      // Larger than the 4 lines kept in the document, so the cap has to count and
                      // drop stored lines too.
                      box.SetLineCap(9);
                      for (int i = 1; i <= 30; ++i) box.AppendText(Numbered(i, i));
                  }},
        StoreCase{"CharacterCap",
                  [](MultiLineBox& box) {
                      // A line takes seven or eight characters with its break, so about a dozen
                      // fit: again more than the document keeps.
                      box.SetCharacterCap(100);
                      for (int i = 1; i <= 40; ++i) box.AppendText(Numbered(i, i));
                  }},
        StoreCase{"WaitingForThePaint",
                  [](MultiLineBox& box) {
                      box.SetChangesWaitForPaint(true);
                      for (int i = 1; i <= 20; ++i) box.AppendText(Numbered(i, i));
                      QApplication::processEvents();
                      // These lines are read with no further pass through the event loop, so the
                      // reads must include changes still waiting.
                      box.AppendText(Numbered(21, 30));
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoredLines, HandTakenTextOfTheLog)
{
    MultiLineBox box;
    box.SetLinesInDocument(kLinesInDocument);
    box.SetLineCap(8);
    box.AppendText(Numbered(1, 20));
    EXPECT_EQ(box.text(), Numbered(13, 20));
    box.setText("x\r\ny");
    EXPECT_EQ(box.text(), "x\r\ny");
    EXPECT_EQ(box.LineCount(), 2u);
}

TEST(StoredLines, RewriteOfAStoringBoxGivesExactlyTheNewText)
{
    MultiLineBox box;
    box.SetLinesInDocument(kLinesInDocument);
    box.AppendText(Numbered(1, 10));
    // The document alone holds the last lines; equal to them is not equal.
    const std::string tail = box.document()->toPlainText().replace(u'\n', QStringLiteral("\r\n")).toStdString();
    box.SetTextIfChanged(tail);
    EXPECT_EQ(box.text(), tail);
    box.SetTextIfChanged(Numbered(1, 3));
    EXPECT_EQ(box.text(), Numbered(1, 3));
}

TEST(StoredLines, ScrollingToTheTopBringsOlderLinesBackWithoutMovingTheView)
{
    MultiLineBox box;
    box.SetLinesInDocument(10);
    box.resize(300, 120);
    box.show();
    box.AppendText(Numbered(1, 100));
    box.MoveCaretToEnd();
    QApplication::processEvents();
    ASSERT_NE(box.document()->firstBlock().text(), QStringLiteral("line 1"));

    // The bound makes a box that brings nothing back fail instead of looping forever.
    for (int scroll = 0; scroll < 100 && box.document()->firstBlock().text() != QStringLiteral("line 1"); ++scroll) {
        const QString top_line = box.document()->firstBlock().text();
        box.verticalScrollBar()->setValue(0);
        QApplication::processEvents();
        // Older lines now stand above the former first line, yet it must still be the one at the
        // top of the view.
        EXPECT_EQ(box.cursorForPosition(QPoint(2, 2)).block().text(), top_line);
    }
    EXPECT_EQ(box.document()->firstBlock().text(), QStringLiteral("line 1"));
    EXPECT_EQ(box.text(), Numbered(1, 100));

    // Following the end again sends them back to the store.
    box.AppendText(Numbered(101, 101));
    box.MoveCaretToEnd();
    QApplication::processEvents();
    // Leaves some room above the limit of 10; the empty block after the final break counts as
    // well.
    EXPECT_LE(box.document()->blockCount(), 16);
    EXPECT_EQ(box.text(), Numbered(1, 101));
    EXPECT_TRUE(box.textCursor().atEnd());
    const QRect end = box.cursorRect();
    EXPECT_TRUE(box.viewport()->rect().contains(end)) << end.y();
}

TEST(StoredLines, CopyOfASelectionInsideTheDocumentIsJustThatSelection)
{
    MultiLineBox box;
    box.SetLinesInDocument(kLinesInDocument);
    box.AppendText(Numbered(1, 20));
    QTextCursor selection(box.document());
    // Positions count from the document's first block, not from the oldest stored line.
    selection.setPosition(2);
    selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    box.setTextCursor(selection);
    box.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), box.document()->firstBlock().text().mid(2));
}

// Lines long enough that the store needs several chunks.
std::string LongLine(int number) { return std::string(5'000, static_cast<char>('a' + number % 26)); }

TEST(LineArchive, KeepsLinesInOrderAcrossChunks)
{
    LineArchive archive;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        archive.PushNewest(LongLine(i));
        expected += LongLine(i) + "\r\n";
    }
    std::string all;
    archive.AppendTo(all, "\r\n");
    EXPECT_EQ(all, expected);

    std::string newest;
    for (int i = 25; i < 40; ++i) newest += LongLine(i) + "\n";
    // The newest lines are removed but come out oldest of them first, 25 to 39, each followed by a
    // "\n".
    EXPECT_EQ(archive.TakeNewest(15), newest);
    archive.DropOldest(5);
    EXPECT_EQ(archive.Lines(), 20u);
    EXPECT_EQ(archive.Characters(), 20u * 5'000u);
    std::string middle;
    archive.AppendTo(middle, "\n");
    EXPECT_EQ(middle.substr(0, 5'001), LongLine(5) + "\n");
    // Asking for more than is held gives the 20 lines left, each 5,000 characters and a break.
    EXPECT_EQ(archive.TakeNewest(100).size(), 20u * 5'001u);
    EXPECT_TRUE(archive.Empty());
}

TEST(LineArchive, DropsWholeLinesCountingEachBreakAsOne)
{
    LineArchive archive;
    for (const char* line : {"abcd", "ef", "ghijk"}) archive.PushNewest(line);
    // "abcd" and its break are five: four characters still take a line.
    EXPECT_EQ(archive.DropOldestCharacters(4), 5u);
    // "ef" and its break make 3, short of 4, so "ghijk" goes as well with its 6.
    EXPECT_EQ(archive.DropOldestCharacters(4), 3u + 6u);
    EXPECT_TRUE(archive.Empty());
    EXPECT_EQ(archive.Characters(), 0u);
}

TEST(LineArchive, CountsUtf16UnitsAsTheToolkitDoes)
{
    // The last text mixes widths: 8 bytes, but 1 + 2 + 1 + 1 = 5 units.
    for (const char* text : {"", "ascii", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80\xC3\xA9z"}) {
        EXPECT_EQ(Utf16Length(text), static_cast<std::size_t>(QString::fromUtf8(text).size())) << text;
    }
}

}  // namespace
}  // namespace telk
