// The whole round trip: the console, driven through its widgets, with the
// real packet library, over a real pseudo-terminal to a node running as its
// own process: telk-node, and the firmware on the simulated microcontroller.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <memory>
#include <ostream>
#include <string>

#include "event_wait.h"
#include "node_process.h"
#include "telk_form1.h"
#include "test_console.h"

namespace telk {
namespace {

using testing::StatisticsCounter;

using testing::NodeProcess;
using testing::WaitFor;

// How each node is started for each case. telk-node runs unpaced with a
// short scan period; the firmware runs at the board's speed with its own
// 100 ms period, and its harness corrupts bytes, not frames: byte 30 falls in
// the second 17-byte answer and no multiple of it in the third.
struct NodeKind {
    const char* name;
    const char* program;
    QStringList plain;
    QStringList scanning;
    QStringList corrupting_the_second_answer;
};

void PrintTo(const NodeKind& kind, std::ostream* out) { *out << kind.name; }

const NodeKind kSimulatedNode{"SimulatedNode",
                              "telk-node",
                              {"--no-pacing"},
                              {"--no-pacing", "--scan-period", "20"},
                              {"--no-pacing", "--corrupt-every", "2"}};
const NodeKind kFirmware{"Firmware", "telk-avr", {}, {}, {"--corrupt-every", "30"}};

class EndToEndTest : public ::testing::TestWithParam<NodeKind>, protected testing::TestConsole {
protected:
    void Start(const QStringList& node_arguments)
    {
        node = std::make_unique<NodeProcess>(node_arguments, GetParam().program);
        library = MakeLoadedLibrary(ExecutableDirectory());
        ASSERT_EQ(Open(*library, node->TerminalPath()), TELK_Form1::StartOutcome::kRunning);
        form->show();
    }

    void TearDown() override
    {
        if (form) form->close();
    }

    void Click(ButtonName button) { QTest::mouseClick(form->Button(button), Qt::LeftButton); }
    std::string Text(AnyControlName name) const { return form->Text(name); }

    std::unique_ptr<NodeProcess> node;
    std::unique_ptr<PacketLibrary> library;
};

TEST_P(EndToEndTest, CommandReachesTheNodeAndItsAnswerIsShown)
{
    Start(GetParam().plain);
    Click("CMDsend");
    ASSERT_TRUE(WaitFor([&] { return Text("LblStatus") == "T.E.L.K packet received"; })) << Text("LblStatus");

    const std::string received = Text("TxtReceive");
    EXPECT_NE(received.find(" Source Address........: 4\r\n"), std::string::npos) << received;
    EXPECT_NE(received.find(" Destination Address...: 1\r\n"), std::string::npos) << received;
    EXPECT_NE(received.find(" Data Byte value (DB1).: 128\r\n"), std::string::npos) << received;
    EXPECT_EQ(Text("Value"), "128");
    EXPECT_EQ(Text("Pointer"), "128");

    // The monitor shows the command as it went out, then the node's answer.
    ASSERT_TRUE(WaitFor([&] { return Text("TxtSpy").find("| 00004 | 00001 |") != std::string::npos; }));
    const std::string log = Text("TxtSpy");
    const auto command = log.find("| 00001 | 00004 | 4 | 1 | 1 | 128 000 000 000 000 \r\n");
    ASSERT_NE(command, std::string::npos) << log;
    EXPECT_GT(log.find("| 00004 | 00001 |"), command) << log;
}

// No node at all: the console is started on a device that does not exist.
class ConsoleWithoutPortTest : public EndToEndTest {};

TEST_F(ConsoleWithoutPortTest, ClicksLeaveNoTraceInTheMonitorOrTheCounters)
{
    library = MakeLoadedLibrary(ExecutableDirectory());
    ASSERT_EQ(Open(*library, "/nonexistent/telk-e2e-port"), TELK_Form1::StartOutcome::kRunningWithoutPort);
    form->show();
    for (const char* button : {"CMDsend", "DataSend", "More", "Scan_on", "RE00", "TR00"})
        Click(ButtonName::Checked(button));
    // Long enough for every timer to have run many times.
    int ticks = 0;
    QObject::connect(&form->SPYTimer(), &telk::TickTimer::timeout, [&] { ++ticks; });
    // Or, ticks resting, until they have found nothing more to do for a while.
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(WaitFor([&] { return ticks >= 20 || (form->Ticks().Resting() && waited.elapsed() >= 200); }));

    EXPECT_EQ(Text("TxtSpy"), "");
    EXPECT_EQ(StatisticsCounter(Text("TxtStat"), "Transmitted......: "), 0);
    EXPECT_EQ(StatisticsCounter(Text("TxtStat"), "Total Packets....: "), 0);
    EXPECT_EQ(Text("LblStatus"), "Not sent: serial port closed");
    // The clicks still did what they do before the send.
    EXPECT_EQ(Text("TxtData"), "1");
    EXPECT_EQ(Text("Command"), "144");
}

TEST_P(EndToEndTest, WrittenRowReadsBack)
{
    Start(GetParam().plain);
    const char* values[] = {"7", "0", "255", "42"};
    for (int column = 1; column <= 4; ++column) {
        form->Box(BoxName::Checked("T2" + std::to_string(column)))->setText(values[column - 1]);
    }
    Click("TR20");
    ASSERT_TRUE(WaitFor([&] { return Text("Pointer") == "146"; })) << Text("Pointer");
    Click("RE20");
    ASSERT_TRUE(WaitFor([&] { return Text("R24") == "42"; })) << Text("R24");
    EXPECT_EQ(Text("R21"), "7");
    EXPECT_EQ(Text("R22"), "0");
    EXPECT_EQ(Text("R23"), "255");
    EXPECT_EQ(Text("R11"), "---");
}

TEST_P(EndToEndTest, ScanSendsDataPacketsUntilStopped)
{
    Start(GetParam().scanning);
    Click("Scan_on");
    const auto data_lines = [&] {
        const std::string log = Text("TxtSpy");
        int count = 0;
        for (auto at = log.find("| 00004 | 00001 | 4 | 0 | 0 |"); at != std::string::npos;
             at = log.find("| 00004 | 00001 | 4 | 0 | 0 |", at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_TRUE(WaitFor([&] { return data_lines() >= 3; })) << Text("TxtSpy");
    Click("Scan_off");
    // The node answers the stop after every scan packet it sent before it.
    ASSERT_TRUE(WaitFor([&] { return Text("Pointer") == "254"; })) << Text("Pointer");
    const int after_stop = data_lines();
    Click("RE00");
    ASSERT_TRUE(WaitFor([&] { return Text("Pointer") == "16"; })) << Text("Pointer");
    EXPECT_EQ(data_lines(), after_stop) << "scan packets keep coming after Scan OFF";

    const std::string statistics = Text("TxtStat");
    EXPECT_GE(StatisticsCounter(statistics, "Transmitted......: "), 2) << statistics;
    EXPECT_GE(StatisticsCounter(statistics, "Received.........: "), after_stop) << statistics;
    EXPECT_EQ(StatisticsCounter(statistics, "Rejected Packets.: "), 0) << statistics;
}

TEST_P(EndToEndTest, CorruptedAnswersAreRejectedAndTheNextGoodOneArrives)
{
    Start(GetParam().corrupting_the_second_answer);
    Click("RE00");
    ASSERT_TRUE(WaitFor([&] { return Text("Pointer") == "16"; })) << Text("Pointer");
    Click("RE10");  // the node's second answer is corrupted on the line
    ASSERT_TRUE(WaitFor([&] { return StatisticsCounter(Text("TxtStat"), "Rejected Packets.: ") >= 1; }))
        << Text("TxtStat");
    EXPECT_EQ(Text("Pointer"), "16");
    EXPECT_GT(StatisticsCounter(Text("TxtStat"), "Rejected Bytes...: "), 0);
    Click("RE20");
    ASSERT_TRUE(WaitFor([&] { return Text("Pointer") == "18"; })) << Text("Pointer");
}

#ifdef TELK_E2E_FIRMWARE
INSTANTIATE_TEST_SUITE_P(Nodes, EndToEndTest, ::testing::Values(kSimulatedNode, kFirmware),
                         [](const auto& info) { return std::string(info.param.name); });
#else
INSTANTIATE_TEST_SUITE_P(Nodes, EndToEndTest, ::testing::Values(kSimulatedNode),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

}  // namespace
}  // namespace telk

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
