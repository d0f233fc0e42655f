// Modal message boxes with an OK button and the application's title.
#include "message_boxes.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

#include <algorithm>

namespace telk {
namespace {

constexpr std::size_t kDetailsWidth = 64;

void Show(QMessageBox::Icon icon, const std::string& text, const std::string& details)
{
    QMessageBox box(icon, QApplication::applicationName(), QString::fromStdString(text), QMessageBox::Ok);
    if (!details.empty()) {
        box.setInformativeText(QString::fromStdString(WrappedDetails(details, kDetailsWidth)));
        if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(false);
        }
    }
    box.exec();
}

}  // namespace

std::string WrappedDetails(const std::string& details, std::size_t width)
{
    std::string wrapped;
    std::size_t line_start = 0;
    while (line_start <= details.size()) {
        const std::size_t line_end = std::min(details.find('\n', line_start), details.size());
        std::size_t column = 0;
        std::size_t word_start = line_start;
        while (word_start < line_end) {
            std::size_t word_end = details.find(' ', word_start);
            if (word_end == std::string::npos || word_end > line_end) word_end = line_end;
            const std::size_t length = word_end - word_start;
            if (column > 0 && column + 1 + length > width) {
                wrapped += '\n';
                column = 0;
            } else if (column > 0 || word_start > line_start) {
                wrapped += ' ';
                ++column;
            }
            wrapped.append(details, word_start, length);
            column += length;
            word_start = word_end + 1;
        }
        if (line_end == details.size()) break;
        wrapped += '\n';
        line_start = line_end + 1;
    }
    return wrapped;
}

void QtMessageBoxes::Exclamation(const std::string& text, const std::string& details)
{
    Show(QMessageBox::Warning, text, details);
}

void QtMessageBoxes::Critical(const std::string& text, const std::string& details)
{
    Show(QMessageBox::Critical, text, details);
}

std::string QtMessageBoxes::SaveFileName(const std::string& title)
{
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), QString::fromStdString(title)).toStdString();
}

}  // namespace telk
