// The multi-line box over a plain-text document: one paragraph per line,
// converted to and from "\r\n" text at the edges.
#include "multi_line_box.h"

#include "shown_text_events.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <utility>

namespace telk {
namespace {

bool IsDocumentBreak(QChar ch) { return ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator; }

// "\r\n", a lone "\n" and a lone "\r" each become one '\n', which the
// document turns into a paragraph break; so do the two Unicode separators.
QString ToDocumentText(std::string_view text)
{
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString result;
    result.reserve(decoded.size());
    for (qsizetype i = 0; i < decoded.size(); ++i) {
        const QChar ch = decoded[i];
        if (ch == u'\r') {
            if (i + 1 < decoded.size() && decoded[i + 1] == u'\n') ++i;
            result.append(u'\n');
        } else if (IsDocumentBreak(ch)) {
            result.append(u'\n');
        } else {
            result.append(ch);
        }
    }
    return result;
}

// The document's text with every break as '\n', as ToDocumentText gives it.
QString DocumentText(const QTextDocument& document)
{
    QString raw = document.toRawText();
    for (QChar& ch : raw) {
        if (IsDocumentBreak(ch)) ch = u'\n';
    }
    return raw;
}

}  // namespace

MultiLineBox::MultiLineBox(QWidget* parent) : QPlainTextEdit(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The console rewrites and appends to these boxes many times a second;
    // an undo history would only grow with the log.
    setUndoRedoEnabled(false);
    const auto caret_may_have_moved = [this] { caret_at_end_checked_ = false; };
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, caret_may_have_moved);
    connect(this, &QPlainTextEdit::selectionChanged, this, caret_may_have_moved);
    connect(document(), &QTextDocument::contentsChanged, this, caret_may_have_moved);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value == verticalScrollBar()->minimum() && lines_in_document_ > 0) BringBackStoredLines();
    });
}

std::string MultiLineBox::text()
{
    ShowWaitingChanges();
    std::string result;
    stored_lines_.AppendTo(result, "\r\n");
    result += DocumentText(*document()).replace(u'\n', QStringLiteral("\r\n")).toStdString();
    return result;
}

QString MultiLineBox::WholeDocumentText() const
{
    if (stored_lines_.Empty()) return DocumentText(*document());
    std::string stored;
    stored_lines_.AppendTo(stored, "\n");
    return QString::fromStdString(stored) + DocumentText(*document());
}

std::size_t MultiLineBox::LineCount()
{
    ShowWaitingChanges();
    return stored_lines_.Lines() + static_cast<std::size_t>(document()->blockCount());
}

void MultiLineBox::setText(std::string_view text)
{
    waiting_appends_.clear();
    waiting_text_.reset();
    caret_to_end_waiting_ = false;
    stored_lines_.Clear();
    setPlainText(ToDocumentText(text));
}

void MultiLineBox::AppendText(std::string_view text)
{
    if (text.empty()) return;
    if (!changes_wait_for_paint_) {
        AppendNow(text);
        return;
    }
    if (waiting_text_) ShowWaitingChanges();
    if (waiting_appends_.empty()) AskForPaint();
    waiting_appends_.append(text);
    // A window that is not painted (hidden, minimised) still gets its lines
    // now and then, so the caps keep holding.
    constexpr std::size_t kMostWaiting = 64 * 1024;
    if (waiting_appends_.size() >= kMostWaiting) ShowWaitingChanges();
}

void MultiLineBox::SetChangesWaitForPaint(bool wait)
{
    changes_wait_for_paint_ = wait;
    if (!wait) ShowWaitingChanges();
}

void MultiLineBox::ShowWaitingChanges()
{
    // Taken before the document changes: the edits send events to the box,
    // which come back here.
    const bool caret_to_end = std::exchange(caret_to_end_waiting_, false);
    if (waiting_text_) {
        const QString wanted = std::move(*waiting_text_);
        waiting_text_.reset();
        RewriteChangedLines(wanted);
    }
    if (!waiting_appends_.empty()) {
        const std::string appended = std::move(waiting_appends_);
        waiting_appends_.clear();
        AppendNow(appended);
    }
    if (caret_to_end) MoveCaretToEndNow();
}

bool MultiLineBox::event(QEvent* event)
{
    // A box that is a window of its own is painted on its update request.
    if (ActsOnShownText(event->type())) ShowWaitingChanges();
    return QPlainTextEdit::event(event);
}

bool MultiLineBox::viewportEvent(QEvent* event)
{
    // Paints include those the window makes without asking first, such as
    // after an expose.
    if (ActsOnShownText(event->type())) ShowWaitingChanges();
    return QPlainTextEdit::viewportEvent(event);
}

void MultiLineBox::AppendNow(std::string_view text)
{
    // A cursor of its own at the end: the operator's caret, selection and
    // typing stay as they are, and nothing before the end is read.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    const QString appended = ToDocumentText(text);
    const int blocks_before = document()->blockCount();
    const QTextBlock last_before = document()->lastBlock();
    // The document's layout asks for the whole view to be repainted on any
    // change. A view at the end only needs the rows from the old last line
    // down, which is what lets the jump to the end move the picture instead
    // of repainting it.
    QAbstractTextDocumentLayout& layout = *document()->documentLayout();
    const bool mark_own_rows = viewport()->isVisible() && viewport()->updatesEnabled() &&
                               verticalScrollBar()->value() == verticalScrollBar()->maximum();
    const bool layout_was_quiet = layout.blockSignals(mark_own_rows);
    // Inside an edit block the document lays the new lines out once, at its
    // end, instead of once more to place the cursor.
    end.beginEditBlock();
    end.insertText(appended);
    // Before the edit ends, when the new lines are laid out.
    KeepShapesOfLastLines(document()->blockCount() - blocks_before + 1);
    end.endEditBlock();
    layout.blockSignals(layout_was_quiet);
    end_may_be_hidden_ = true;
    DropStoredLinesBeyondLineCap();
    DropOldestLinesBeyondCharacterCap();
    MoveOldestLinesToStore();
    append_rows_marked_ = false;
    if (!mark_own_rows) return;
    // A cap or the store that cut the head moved every line up a row, and
    // lines that fill the view are all painted anyway: the whole view is
    // repainted then.
    const int breaks = static_cast<int>(appended.count(u'\n'));
    emit layout.documentSizeChanged(layout.documentSize());
    if (document()->blockCount() == blocks_before + breaks && breaks < RowsShown()) {
        MarkRowsFrom(last_before);
        append_rows_marked_ = true;
    } else {
        viewport()->update();
    }
}

int MultiLineBox::RowsShown() const { return viewport()->height() / std::max(fontMetrics().lineSpacing(), 1); }

void MultiLineBox::MarkRowsFrom(const QTextBlock& first)
{
    // Below the old end the picture is blank, and stays blank where the new
    // lines do not reach; these are about to be painted, so laying them out
    // costs nothing extra.
    const qreal top = blockBoundingGeometry(first).translated(contentOffset()).top();
    qreal bottom = top;
    for (QTextBlock block = first; block.isValid() && bottom < viewport()->height(); block = block.next()) {
        bottom += blockBoundingRect(block).height();
    }
    const int from = std::max(0, static_cast<int>(top));
    const int to = std::min(viewport()->height(), static_cast<int>(std::ceil(bottom)) + 1);
    if (from < to) viewport()->update(0, from, viewport()->width(), to - from);
}

void MultiLineBox::MoveOldestLinesToStore()
{
    // Half as many again before any move, so that each move takes many
    // lines at once and the document's head is cut seldom.
    if (lines_in_document_ == 0 || document()->blockCount() <= lines_in_document_ + lines_in_document_ / 2) return;
    const QTextBlock first_kept = document()->findBlockByNumber(document()->blockCount() - lines_in_document_);
    for (QTextBlock block = document()->begin(); block != first_kept; block = block.next()) {
        stored_lines_.PushNewest(block.text().toStdString());
    }
    // The view may reach the top as the lines go; they are not to come
    // straight back.
    const bool was_moving = std::exchange(moving_lines_to_store_, true);
    QTextCursor oldest(document());
    oldest.setPosition(first_kept.position(), QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
    moving_lines_to_store_ = was_moving;
}

void MultiLineBox::BringBackStoredLines()
{
    if (stored_lines_.Empty() || moving_lines_to_store_) return;
    const std::size_t page = static_cast<std::size_t>(std::max(lines_in_document_ / 2, 1));
    const std::size_t lines = std::min(page, stored_lines_.Lines());
    const QString back = QString::fromStdString(stored_lines_.TakeNewest(lines));
    QScrollBar& bar = *verticalScrollBar();
    const int top = bar.value();
    QTextCursor start(document());
    start.insertText(back);
    // Lines not laid out yet count one row each, so the same rows stay in
    // view.
    bar.setValue(top + static_cast<int>(lines));
}

void MultiLineBox::DropStoredLinesBeyondLineCap()
{
    // The document keeps itself within the cap; the stored lines are older.
    if (line_cap_ == 0 || stored_lines_.Empty()) return;
    const std::size_t kept = static_cast<std::size_t>(line_cap_) + 1;
    const std::size_t lines = stored_lines_.Lines() + static_cast<std::size_t>(document()->blockCount());
    if (lines > kept) stored_lines_.DropOldest(lines - kept);
}

void MultiLineBox::SetLinesInDocument(int lines)
{
    ShowWaitingChanges();
    lines_in_document_ = lines > 0 ? lines : 0;
    if (lines_in_document_ == 0 && !stored_lines_.Empty()) {
        QTextCursor start(document());
        start.insertText(QString::fromStdString(stored_lines_.TakeNewest(stored_lines_.Lines())));
    }
    MoveOldestLinesToStore();
}

void MultiLineBox::KeepShapesOfLastLines(int changed)
{
    // A line's layout drops its shaped glyphs once it is laid out or drawn,
    // so each new line would be shaped again for every paint that shows it.
    // The last lines, the ones a view following the end draws, keep theirs;
    // a line that falls out of that range gives its memory back and is laid
    // out anew if it is ever drawn. New lines that more new lines push out
    // of view before the paint are never drawn, and get no layout here.
    constexpr int kKeptLines = 128;
    constexpr int kShapesKept = 1;  // the block's user state; none is -1
    const int drawn = std::min(changed, RowsShown() + 1);
    QTextBlock block = document()->lastBlock();
    for (int from_end = 0; block.isValid() && from_end < kKeptLines + changed; ++from_end) {
        if (from_end < drawn) {
            block.layout()->setCacheEnabled(true);
            block.setUserState(kShapesKept);
        } else if (from_end >= kKeptLines && block.userState() == kShapesKept) {
            block.setUserState(-1);
            QTextLayout& shapes = *block.layout();
            shapes.setCacheEnabled(false);
            // clearLayout() would keep the shaped text; a layout ended with
            // its cache off frees it. One never laid out holds none.
            if (shapes.lineCount() > 0) {
                shapes.beginLayout();
                shapes.endLayout();
            }
        }
        block = block.previous();
    }
}

void MultiLineBox::SetCharacterCap(int characters)
{
    ShowWaitingChanges();
    character_cap_ = characters > 0 ? characters : 0;
    DropOldestLinesBeyondCharacterCap();
}

void MultiLineBox::DropOldestLinesBeyondCharacterCap()
{
    // Stored lines count their break as one character, as the document does.
    const std::size_t stored = stored_lines_.Characters() + stored_lines_.Lines();
    const std::size_t characters = stored + static_cast<std::size_t>(document()->characterCount());
    if (character_cap_ == 0 || characters <= static_cast<std::size_t>(character_cap_)) return;
    // Down to nine tenths, so that the next appends do not each cut again.
    const std::size_t excess_in_all = characters - static_cast<std::size_t>(character_cap_ / 10 * 9);
    const std::size_t dropped_stored = stored_lines_.DropOldestCharacters(excess_in_all);
    if (dropped_stored >= excess_in_all) return;
    const int excess = static_cast<int>(excess_in_all - dropped_stored);
    int dropped = 0;
    QTextBlock block = document()->begin();
    // The last block is the line still being built; it always stays.
    while (dropped < excess && block.isValid() && block.next().isValid()) {
        dropped += block.length();
        block = block.next();
    }
    QTextCursor oldest(document());
    oldest.setPosition(block.position(), QTextCursor::KeepAnchor);
    oldest.removeSelectedText();
}

void MultiLineBox::SetTextIfChanged(std::string_view text)
{
    if (!waiting_appends_.empty()) ShowWaitingChanges();
    QString wanted = ToDocumentText(text);
    if (waiting_text_) {
        if (wanted == *waiting_text_) return;
    } else if (stored_lines_.Empty()) {
        const QTextDocument& current = *document();
        if (wanted.size() == current.characterCount() - 1 && wanted == DocumentText(current)) return;
    } else if (wanted == WholeDocumentText()) {
        return;
    }
    if (!changes_wait_for_paint_) {
        RewriteChangedLines(wanted);
        return;
    }
    if (!waiting_text_) AskForPaint();
    waiting_text_ = std::move(wanted);
}

void MultiLineBox::AskForPaint()
{
    // The waiting change marks the rows it changes when it reaches the
    // document. Any pixel marked now would have the view draw every line
    // from there to them, so the window is only asked for its paint.
    if (isVisible()) QCoreApplication::postEvent(window(), new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

void MultiLineBox::RewriteChangedLines(const QString& wanted)
{
    QTextDocument& current = *document();
    const QList<QStringView> lines = QStringView(wanted).split(u'\n');
    if (!stored_lines_.Empty() || lines.size() != current.blockCount()) {
        stored_lines_.Clear();
        setPlainText(wanted);
        return;
    }
    // Only the changed end of each changed line is rewritten, all in one
    // edit: the document lays those lines out again when the box is next
    // painted, not once per line and tick, and keeps the others' layout.
    // The document's layout would ask for the whole view; a box on screen
    // marks the rows of the changed lines itself.
    QAbstractTextDocumentLayout& layout = *current.documentLayout();
    const bool mark_own_rows = viewport()->isVisible() && viewport()->updatesEnabled();
    const bool layout_was_quiet = layout.blockSignals(mark_own_rows);
    std::vector<ChangedLine> changed;
    QTextCursor edit(&current);
    edit.beginEditBlock();
    QTextBlock block = current.begin();
    for (const QStringView line : lines) {
        const QString shown = block.text();
        if (shown != line) {
            if (mark_own_rows) changed.push_back({block.blockNumber(), blockBoundingRect(block).height()});
            qsizetype same = 0;
            while (same < shown.size() && same < line.size() && shown[same] == line[same]) ++same;
            edit.setPosition(block.position() + static_cast<int>(same));
            edit.setPosition(block.position() + static_cast<int>(shown.size()), QTextCursor::KeepAnchor);
            edit.insertText(line.mid(same).toString());
        }
        block = block.next();
    }
    edit.endEditBlock();
    layout.blockSignals(layout_was_quiet);
    if (!changed.empty()) MarkChangedRows(changed);
}

void MultiLineBox::MarkChangedRows(const std::vector<ChangedLine>& changed)
{
    const QPointF offset = contentOffset();
    for (const ChangedLine& line : changed) {
        const QTextBlock block = document()->findBlockByNumber(line.number);
        const QRectF rect = blockBoundingGeometry(block).translated(offset);
        // A line that now wraps otherwise moves every row below it, and
        // the scroll range may change with the text's height.
        const bool rows_moved = rect.height() != line.height_before;
        if (rows_moved) {
            QAbstractTextDocumentLayout& layout = *document()->documentLayout();
            emit layout.documentSizeChanged(layout.documentSize());
        }
        const int top = std::max(0, static_cast<int>(std::floor(rect.top())));
        if (top >= viewport()->height()) return;
        const int bottom = rows_moved ? viewport()->height() : static_cast<int>(std::ceil(rect.bottom())) + 1;
        viewport()->update(0, top, viewport()->width(), bottom - top);
        if (rows_moved) return;
    }
}

void MultiLineBox::MoveCaretToEnd()
{
    if (!waiting_appends_.empty() || waiting_text_) {
        caret_to_end_waiting_ = true;
        return;
    }
    MoveCaretToEndNow();
}

void MultiLineBox::MoveCaretToEndNow()
{
    // An idle monitor tick would otherwise copy and ask the caret each time.
    if (caret_at_end_checked_ && !end_may_be_hidden_) return;
    QTextCursor caret = textCursor();
    // Setting the cursor repaints the box even when it does not move, and
    // the monitor does this on every tick.
    if (caret.hasSelection() || !caret.atEnd()) {
        caret.movePosition(QTextCursor::End);
        setTextCursor(caret);
        // The selection's rows are repainted where they were.
        append_rows_marked_ = false;
    } else if (!end_may_be_hidden_) {
        caret_at_end_checked_ = true;
        return;
    }
    // An append carries a caret at the end along without scrolling. The
    // caret is on the last line, and the bottom of the scroll range shows
    // that line whole, where bringing the caret into view may leave it
    // under the document's margin.
    QScrollBar& bar = *verticalScrollBar();
    if (std::exchange(append_rows_marked_, false) && bar.maximum() - bar.value() < RowsShown()) {
        // A jump shorter than the view: the view lays out the few lines it
        // passes, moves the picture up by their rows and paints only the
        // rows the append marked and the ones uncovered.
        bar.setValue(bar.maximum());
    } else {
        // With its updates off the view takes the new top line as it is,
        // rather than laying out every line it scrolls past to work out how
        // far the picture moved; the whole view is repainted once updates
        // are back on.
        viewport()->setUpdatesEnabled(false);
        bar.setValue(bar.maximum());
        viewport()->setUpdatesEnabled(true);
    }
    end_may_be_hidden_ = false;
    caret_at_end_checked_ = true;
}

std::size_t MultiLineBox::TextLength()
{
    ShowWaitingChanges();
    // Each paragraph but the last ends in one separator, which text() shows
    // as two characters; the document counts one more for its final block.
    const int characters = document()->characterCount() - 1;
    const int breaks = document()->blockCount() - 1;
    return stored_lines_.Characters() + 2 * stored_lines_.Lines() + static_cast<std::size_t>(characters + breaks);
}

void MultiLineBox::SetLineCap(int lines)
{
    ShowWaitingChanges();
    line_cap_ = lines > 0 ? lines : 0;
    // The line after the last "\r\n" is a paragraph of its own, empty or
    // still being built, so the document holds one paragraph more than the
    // whole lines kept.
    setMaximumBlockCount(line_cap_ > 0 ? line_cap_ + 1 : 0);
}

void MultiLineBox::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::InsertLineSeparator)) {
        QKeyEvent paragraph_break(event->type(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"),
                                  event->isAutoRepeat(), static_cast<quint16>(event->count()));
        QPlainTextEdit::keyPressEvent(&paragraph_break);
        event->setAccepted(paragraph_break.isAccepted());
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

QMimeData* MultiLineBox::createMimeDataFromSelection() const
{
    // A selection from the document's start, as Select All makes, begins
    // at the log's start: the stored lines come before it.
    if (stored_lines_.Empty() || textCursor().selectionStart() != 0) {
        return QPlainTextEdit::createMimeDataFromSelection();
    }
    std::string stored;
    stored_lines_.AppendTo(stored, "\n");
    auto* data = new QMimeData;
    QString selected = textCursor().selection().toPlainText();
    data->setText(QString::fromStdString(stored) + selected);
    return data;
}

void MultiLineBox::insertFromMimeData(const QMimeData* source)
{
    if (source == nullptr || !source->hasText() || isReadOnly()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QByteArray pasted = source->text().toUtf8();
    QTextCursor caret = textCursor();
    caret.insertText(ToDocumentText(std::string_view(pasted.constData(), static_cast<std::size_t>(pasted.size()))));
    setTextCursor(caret);
}

}  // namespace telk
