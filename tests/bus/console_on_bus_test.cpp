// The console on a shared line: driven through its widgets on one endpoint
// of telk-bus with three simulated nodes, each row read is answered by the
// node whose address is in the destination box, and by no other.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

#include "event_wait.h"
#include "node_process.h"
#include "telk_form1.h"
#include "test_console.h"

namespace telk {
namespace {

using testing::NodeProcess;
using testing::WaitFor;

constexpr int kNodes[] = {4, 5, 6};

class ConsoleOnBusTest : public ::testing::Test, protected testing::TestConsole {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        bus = std::make_unique<NodeProcess>(QStringList{"--endpoint", folder.filePath("desk"), "--node", "4",
                                                        "--node", "5", "--node", "6"},
                                            "telk-bus");
        library = MakeLoadedLibrary(ExecutableDirectory());
        ASSERT_EQ(Open(*library, bus->TerminalPath()), TELK_Form1::StartOutcome::kRunning);
        form->show();
    }

    void TearDown() override
    {
        if (form) form->close();
    }

    void Click(const char* button) { QTest::mouseClick(form->Button(ButtonName::Checked(button)), Qt::LeftButton); }
    void Type(const std::string& box, int value) { form->Box(BoxName::Checked(box))->setText(QString::number(value)); }
    std::string Text(const std::string& name) const { return form->Text(AnyControlName::Checked(name)); }

    // Clicks a row's read and waits for the answer it asked for: the
    // received view names the command, and the row's boxes are filled.
    ::testing::AssertionResult ReadRow(int node, int row)
    {
        const std::string first_box = "R" + std::to_string(row) + "1";
        form->Box(BoxName::Checked(first_box))->setText("---");
        form->Box(BoxName::Checked("Pointer"))->setText("");
        Type("TxtDAD", node);
        Click(("RE" + std::to_string(row) + "0").c_str());
        const std::string command = std::to_string(16 + row);
        if (!WaitFor([&] { return Text("Pointer") == command && Text(first_box) != "---"; })) {
            return ::testing::AssertionFailure() << "no answer to the read of row " << row << " from node " << node
                                                 << ": " << Text("LblStatus");
        }
        return ::testing::AssertionSuccess();
    }

    std::string SourceShown() const
    {
        const std::string received = Text("TxtReceive");
        const std::string label = " Source Address........: ";
        const auto at = received.find(label);
        if (at == std::string::npos) return "none";
        return received.substr(at + label.size(), received.find('\r', at) - at - label.size());
    }

    QTemporaryDir folder;
    std::unique_ptr<NodeProcess> bus;
    std::unique_ptr<PacketLibrary> library;
};

TEST_F(ConsoleOnBusTest, EachRowReadIsAnsweredByTheNodeAsked)
{
    // Every node starts with its four rows zero.
    for (const int node : kNodes) {
        ASSERT_TRUE(ReadRow(node, 0));
        EXPECT_EQ(SourceShown(), std::to_string(node));
        for (int column = 1; column <= 4; ++column) EXPECT_EQ(Text("R0" + std::to_string(column)), "0") << node;
    }
    // A row of each node's own, written through the console, comes back
    // from that node alone.
    for (const int node : kNodes) {
        Type("TxtDAD", node);
        for (int column = 1; column <= 4; ++column) Type("T2" + std::to_string(column), node * 10 + column);
        Click("TR20");
        ASSERT_TRUE(WaitFor([&] { return Text("Pointer") == "146" && SourceShown() == std::to_string(node); }))
            << node << ": " << Text("LblStatus");
    }
    for (const int node : {6, 4, 5}) {
        ASSERT_TRUE(ReadRow(node, 2));
        EXPECT_EQ(SourceShown(), std::to_string(node));
        for (int column = 1; column <= 4; ++column) {
            EXPECT_EQ(Text("R2" + std::to_string(column)), std::to_string(node * 10 + column)) << node;
        }
    }
}

}  // namespace
}  // namespace telk

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
