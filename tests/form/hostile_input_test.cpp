// Hostile texts in every box a send path reads, with every button clicked,
// on an open port and on a closed one: nothing crashes, nothing out of range
// is queued, each click that sends nothing says why, and with the port
// closed no click reaches the library, while the boxes and the reasons for
// abandoning a click are the same as on the open port.
#include <gtest/gtest.h>

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "conversions.h"
#include "pseudo_terminal.h"
#include "scripted_library.h"
#include "telk_form1.h"
#include "test_console.h"

namespace telk {
namespace {

std::vector<QString> HostileTexts()
{
    return {QString(), QStringLiteral("   "), QStringLiteral("1e999"), QStringLiteral("-1e999"), QStringLiteral("-0"),
            QStringLiteral("&H"), QStringLiteral("&HFFFFFFFFF"), QString(3000, QChar('9')),
            QStringLiteral("1") + QString(2999, QChar('0')), QString::fromUtf8("\xc3\x84\xc3\xb6\xc3\x9f\xe6\x97\xa5"),
            QString(QChar(0)), QStringLiteral("4") + QChar(0) + QStringLiteral("5"), QStringLiteral("nan"),
            QStringLiteral("inf"),
            // Numbers a byte or a 32-bit field takes but the library refuses
            // as a destination.
            QStringLiteral("70000"), QStringLiteral("-1")};
}

std::vector<std::string> SendBoxes()
{
    std::vector<std::string> boxes = {"TxtDAD", "TxtSAD", "Command", "C1", "C2", "C3", "C4", "TxtData"};
    for (int row = 0; row < 4; ++row) {
        for (int column = 1; column <= 4; ++column) {
            boxes.push_back("T" + std::to_string(row) + std::to_string(column));
        }
    }
    return boxes;
}

std::vector<std::string> Buttons()
{
    std::vector<std::string> buttons = {"CMDsend", "DataSend", "More", "Scan_on", "Scan_off"};
    for (int row = 0; row < 4; ++row) {
        buttons.push_back("RE" + std::to_string(row) + "0");
        buttons.push_back("TR" + std::to_string(row) + "0");
    }
    return buttons;
}

class HostileInputTest : public ::testing::TestWithParam<std::string> {};

TEST_P(HostileInputTest, EveryClickSendsSaneRequestsOrSaysWhy)
{
    const std::string box = GetParam();
    testing::ScriptedLibrary library;
    testing::PseudoTerminal line;
    testing::TestConsole console;
    ASSERT_EQ(console.Open(library, QString::fromStdString(line.SlavePath())), TELK_Form1::StartOutcome::kRunning);
    console.StopTimers();
    TELK_Form1& form = *console.form;
    const BoxName box_name = BoxName::Checked(box);
    const QString original = form.Box(box_name)->text();
    // What each click left on the open port: status, TxtData, Command, and
    // whether it reached SendData.
    struct Outcome {
        std::string status;
        std::string data;
        std::string command;
        bool handed_over;
    };
    std::map<std::pair<QString, std::string>, Outcome> on_open_port;

    for (const bool port_open : {true, false}) {
        if (!port_open) console.serial.setPortOpen(false);
        for (const QString& text : HostileTexts()) {
            for (const std::string& button : Buttons()) {
                form.Box(box_name)->setText(text);
                form.Box("TxtData")->setText(box == "TxtData" ? text : QStringLiteral("0"));
                form.Box("Command")->setText(box == "Command" ? text : QStringLiteral("128"));
                // An earlier success must not stand in for this click's answer.
                form.Label("LblStatus")->setText("T.E.L.K packet sent");
                const std::size_t sent_before = library.sent.size();
                const std::size_t refused_before = library.refused.size();
                const std::size_t calls_before = library.calls.size();
                form.Button(ButtonName::Checked(button))->click();

                const std::string context =
                    box + " = '" + text.left(20).toStdString() + "', " + button + (port_open ? "" : ", port closed");
                const std::string status = form.Text("LblStatus");
                if (!port_open) {
                    EXPECT_EQ(library.calls.size(), calls_before) << context;
                    const Outcome& open = on_open_port.at({text, button});
                    EXPECT_EQ(status, open.handed_over ? "Not sent: serial port closed" : open.status) << context;
                    EXPECT_EQ(form.Text("TxtData"), open.data) << context;
                    EXPECT_EQ(form.Text("Command"), open.command) << context;
                    continue;
                }
                on_open_port[{text, button}] =
                    Outcome{status, form.Text("TxtData"), form.Text("Command"), library.calls.size() > calls_before};
                // "+1" writes the data box: whatever it leaves there must read back as a number.
                const std::string data = form.Text("TxtData");
                if (button == "More" && data != (box == "TxtData" ? text.toStdString() : "0")) {
                    EXPECT_NO_THROW(StrictNumber(data)) << context << " left '" << data << "'";
                }
                if (library.refused.size() > refused_before) {
                    EXPECT_EQ(status, "Not sent: destination out of range") << context;
                    continue;
                }
                if (library.sent.size() == sent_before) {
                    EXPECT_EQ(status.rfind("Not sent: ", 0), 0u) << context << ": " << status;
                    continue;
                }
                EXPECT_EQ(status, "T.E.L.K packet sent") << context;
                ASSERT_EQ(library.sent.size(), sent_before + 1) << context;
                const TxRequest& request = library.sent.back();
                EXPECT_EQ(request.NDB, 5) << context;
                EXPECT_EQ(request.EDM, 4) << context;
                EXPECT_EQ(request.ACK, 1) << context;
                EXPECT_LE(request.CMD, 1) << context;
                for (std::size_t i = 5; i < TELK_MAX_DATA_BYTES; ++i) ASSERT_EQ(request.DB[i], 0) << context;
            }
        }
    }
    form.Box(box_name)->setText(original);
}

INSTANTIATE_TEST_SUITE_P(Boxes, HostileInputTest, ::testing::ValuesIn(SendBoxes()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace telk
