// The window's multi-line box: shows several lines and wraps, accepts
// typing and selection, and speaks carriage-return-line-feed text to the
// rest of the console whatever the widget stores. Appends go to the end
// without reading the text back, so a long log costs the same per line.
// A box the ticks write can let its changes wait for the window's next
// paint, so that texts and lines overwritten or scrolled past between two
// paints are never laid out. Its text is read through text(), which takes
// in what waits; the document beneath holds what is shown. A view at the
// end that gets fewer new lines than it shows moves its picture up and
// paints only the changed rows.
#pragma once

#include <QPlainTextEdit>

#include "line_archive.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QKeyEvent;
class QTextBlock;
class QMimeData;

namespace telk {

class MultiLineBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MultiLineBox(QWidget* parent = nullptr);

    // Texts use "\r\n" between lines. Reading takes in what waits first.
    std::string text();
    void setText(std::string_view text);
    void AppendText(std::string_view text);
    // Gives the box this text, rewriting only the lines that differ, so the
    // unchanged lines keep their layout. The caret stays where it was,
    // unless the number of lines changes.
    void SetTextIfChanged(std::string_view text);

    // Caret after the last character, nothing selected, and the end of the
    // text in view. Costs nothing when neither the caret nor the text has
    // changed since the last call.
    void MoveCaretToEnd();
    // Number of characters of text(), counting "\r\n" as two.
    std::size_t TextLength();

    // Appends, rewrites by SetTextIfChanged() and the caret's move to the
    // end after them wait until the window paints, the operator touches the
    // box, or the text is read. ShowWaitingChanges() is the one place that
    // puts them in the document; the window calls it before it paints.
    void SetChangesWaitForPaint(bool wait);
    void ShowWaitingChanges();

    // Oldest whole lines are dropped beyond this many (0: no cap).
    void SetLineCap(int lines);
    // Oldest whole lines are dropped once appends take the text beyond this
    // many characters, down to nine tenths of it (0: no cap). Long lines
    // would otherwise reach the document's limits long before the line cap.
    void SetCharacterCap(int characters);
    // Beyond about this many lines the oldest whole lines leave the
    // document for a compact store (0: all stay). They stay in text(), in
    // the caps and in a copy of a selection from the document's start, and
    // come back a page at a time when the view scrolls up to them.
    void SetLinesInDocument(int lines);
    // Lines of text(), the one after the last "\r\n" included.
    std::size_t LineCount();

protected:
    // Whatever the operator does to the box, and any paint, acts on the
    // text with the waiting appends in it.
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    // Typing and pasting keep every line break a paragraph break, which is
    // what lets TextLength() count breaks from the block count alone.
    void keyPressEvent(QKeyEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void AppendNow(std::string_view text);
    // For a change that waits: once until it is taken in.
    void AskForPaint();
    void RewriteChangedLines(const QString& wanted);
    struct ChangedLine {
        int number;
        qreal height_before;
    };
    // Asks to repaint the rows of these lines, in the document's order, and
    // from the first whose height changed down to the view's end.
    void MarkChangedRows(const std::vector<ChangedLine>& changed);
    void MoveCaretToEndNow();
    void DropOldestLinesBeyondCharacterCap();
    // Whole rows of text the view has room for.
    int RowsShown() const;
    // Asks to repaint the rows from this line's down to the text's end.
    void MarkRowsFrom(const QTextBlock& first);
    // changed: how many of the last lines the append added or extended.
    void KeepShapesOfLastLines(int changed);
    void MoveOldestLinesToStore();
    void BringBackStoredLines();
    void DropStoredLinesBeyondLineCap();
    // text() with '\n' breaks, as ToDocumentText gives it.
    QString WholeDocumentText() const;

    int line_cap_ = 0;
    // Text was appended since the end was last brought into view.
    bool end_may_be_hidden_ = false;
    // The caret was found at the end, and neither it nor the text changed
    // since.
    bool caret_at_end_checked_ = false;
    // The last append marked for repaint only the rows it changed; any
    // other change marks the whole view.
    bool append_rows_marked_ = false;
    int character_cap_ = 0;
    bool changes_wait_for_paint_ = false;
    // Appended and not yet in the document, as given to AppendText().
    std::string waiting_appends_;
    // The text SetTextIfChanged() was last given, in the document's form,
    // when it is not in the document yet. Never waits beside appends.
    std::optional<QString> waiting_text_;
    // MoveCaretToEnd() was asked while appends were waiting.
    bool caret_to_end_waiting_ = false;
    int lines_in_document_ = 0;
    LineArchive stored_lines_;
    bool moving_lines_to_store_ = false;
};

}  // namespace telk
