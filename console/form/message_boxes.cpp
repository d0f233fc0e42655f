// Modal message boxes with an OK button and the application's title.
#include "message_boxes.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace telk {
namespace {

void Show(QMessageBox::Icon icon, const std::string& text, const std::string& details)
{
    QMessageBox box(icon, QApplication::applicationName(), QString::fromStdString(text), QMessageBox::Ok);
    if (!details.empty()) box.setInformativeText(QString::fromStdString(details));
    box.exec();
}

}  // namespace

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
