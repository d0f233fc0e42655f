// The window against a scripted packet library: start-up and its failures,
// the own address, every send path, the received packet view, the register
// replies, the monitor and the statistics.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "layout_table.h"
#include "pseudo_terminal.h"
#include "scripted_library.h"
#include "telk_form1.h"
#include "test_console.h"

namespace telk {
namespace {

using testing::PseudoTerminal;
using testing::ScriptedLibrary;

PacketRecord Packet(std::int32_t source, std::int32_t destination, std::vector<std::uint8_t> data, std::uint8_t ack = 1,
                    std::uint8_t cmd = 1, double time = 0.5)
{
    PacketRecord packet{};
    packet.SAD = source;
    packet.DAD = destination;
    packet.NDB = static_cast<std::int16_t>(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) packet.DB[i] = data[i];
    packet.EDM = 4;
    packet.ACK = ack;
    packet.CMD = cmd;
    packet.Time = time;
    return packet;
}

class FormTest : public ::testing::Test, protected testing::TestConsole {
protected:
    void Build()
    {
        testing::TestConsole::Build(library);
        form->SetEndProgram([this] { ++programs_ended; });
    }

    // Starts with port 2 mapped to a device that cannot exist; the timers
    // are stopped so that each test drives the handlers itself.
    TELK_Form1::StartOutcome StartWithoutPort()
    {
        serial.SetDeviceOverride("/nonexistent/telk-test-port");
        return Start();
    }

    TELK_Form1::StartOutcome StartOnPty()
    {
        pty = std::make_unique<PseudoTerminal>();
        serial.SetDeviceOverride(QString::fromStdString(pty->SlavePath()));
        return Start();
    }

    TELK_Form1::StartOutcome Start()
    {
        Build();
        const auto outcome = form->Form_Load();
        timers_started = {form->TxTimer().isActive(), form->RxTimer().isActive(), form->SPYTimer().isActive()};
        StopTimers();
        library.calls.clear();
        return outcome;
    }

    void Type(BoxName box, const std::string& text) { form->Box(box)->setText(QString::fromStdString(text)); }

    void Click(ButtonName button) { form->Button(button)->click(); }

    std::string Status() const { return form->Text("LblStatus"); }
    std::string ToolTip() const { return form->Label("LblStatus")->toolTip().toStdString(); }

    ScriptedLibrary library;
    std::unique_ptr<PseudoTerminal> pty;
    int programs_ended = 0;
    // Transmit, receive and monitor timer, as Form_Load left them.
    std::array<bool, 3> timers_started{};
};

TEST_F(FormTest, NormalStartOpensThePortAndRegistersTheOwnAddress)
{
    pty = std::make_unique<PseudoTerminal>();
    serial.SetDeviceOverride(QString::fromStdString(pty->SlavePath()));
    library.version = 513;
    Build();
    ASSERT_EQ(form->Form_Load(), TELK_Form1::StartOutcome::kRunning);

    EXPECT_EQ(library.calls, (std::vector<std::string>{"DLLVersion", "SetMyAddress"}));
    EXPECT_EQ(library.addresses, std::vector<std::int16_t>{1});
    EXPECT_EQ(form->windowTitle().toStdString(), "T.E.L.K for AVR - with DLL Version  1.2");
    EXPECT_EQ(Status(), " Comport 2 was succesfully initialized");
    EXPECT_TRUE(serial.PortOpen());
    EXPECT_EQ(form->Module().Version.Low, 1);
    EXPECT_EQ(form->Module().Version.High, 2);
    EXPECT_TRUE(form->TxTimer().isActive());
    EXPECT_TRUE(form->RxTimer().isActive());
    EXPECT_TRUE(form->SPYTimer().isActive());
    EXPECT_TRUE(boxes.exclamations.empty());
    EXPECT_TRUE(boxes.criticals.empty());
}

TEST_F(FormTest, UnavailableDeviceWarnsAndOpensWithoutPort)
{
    ASSERT_EQ(StartWithoutPort(), TELK_Form1::StartOutcome::kRunningWithoutPort);
    EXPECT_EQ(boxes.exclamations, std::vector<std::string>{"No contact with COM-Port  2"});
    ASSERT_EQ(boxes.details.size(), 1u);
    EXPECT_NE(boxes.details[0].find("/nonexistent/telk-test-port"), std::string::npos);
    EXPECT_EQ(Status(), "");
    EXPECT_TRUE(library.addresses.empty());
    EXPECT_FALSE(serial.PortOpen());
    EXPECT_EQ(timers_started, (std::array<bool, 3>{true, true, true})) << "transmit, receive, monitor";
    // Opened once unless reconnecting was asked for.
    EXPECT_FALSE(form->ReconnectTimer().isActive());

    Type("TxtSAD", "5");
    EXPECT_EQ(library.addresses, std::vector<std::int16_t>{5});
}

TEST_F(FormTest, UnavailableDeviceWarningCarriesTheHintGiven)
{
    Build();
    form->SetNoContactHint("Name the device with --device PATH.");
    serial.SetDeviceOverride("/nonexistent/telk-test-port");
    ASSERT_EQ(form->Form_Load(), TELK_Form1::StartOutcome::kRunningWithoutPort);
    ASSERT_EQ(boxes.details.size(), 1u);
    EXPECT_NE(boxes.details[0].find("/nonexistent/telk-test-port"), std::string::npos) << boxes.details[0];
    EXPECT_NE(boxes.details[0].find("\n\nName the device with --device PATH."), std::string::npos) << boxes.details[0];
}

TEST_F(FormTest, LabelsStandOnTheButtonFace)
{
    StartWithoutPort();
    const QColor face = QApplication::palette().color(QPalette::Button);
    ASSERT_NE(face, QColor(192, 192, 192)) << "the platform's button face is the form's grey";
    for (const ControlEntry& control : FormControls()) {
        if (control.kind == ControlKind::kTextBox) continue;
        QWidget* widget = form->Control(AnyControlName::Checked(control.name));
        if (control.kind == ControlKind::kButton) {
            EXPECT_EQ(widget->palette().color(QPalette::Button), face) << control.name;
            continue;
        }
        // Taken from the window, so that a see-through label shows the form
        // behind it; the top right corner is clear of every caption's letters
        // and of the boxes that some labels overlap by a pixel.
        const QImage picture = form->grab(widget->geometry()).toImage();
        EXPECT_EQ(picture.pixelColor(picture.width() - 1, 1), face) << control.name;
    }
}

TEST_F(FormTest, MissingLibraryEndsWithUnexpectedError)
{
    const QTemporaryDir empty_directory;
    ASSERT_TRUE(empty_directory.isValid());
    auto missing = MakeLoadedLibrary(empty_directory.path().toStdString());
    form = std::make_unique<TELK_Form1>(*missing, serial, boxes);

    EXPECT_EQ(form->Form_Load(), TELK_Form1::StartOutcome::kEnded);
    ASSERT_EQ(boxes.criticals.size(), 1u);
    EXPECT_EQ(boxes.criticals[0].rfind("Unexpected error # 53 occured: ", 0), 0u) << boxes.criticals[0];
    EXPECT_NE(boxes.criticals[0].find("libtelk.so"), std::string::npos);
    EXPECT_FALSE(serial.PortOpen());
    EXPECT_FALSE(form->RxTimer().isActive());
}

TEST_F(FormTest, ClosingTheWindowClosesThePortAndEndsTheProgram)
{
    ASSERT_EQ(StartOnPty(), TELK_Form1::StartOutcome::kRunning);
    form->close();
    EXPECT_FALSE(serial.PortOpen());
    EXPECT_EQ(programs_ended, 1);
    EXPECT_TRUE(form->Ending());

    EXPECT_FALSE(form->TxTimer().isActive());
    EXPECT_FALSE(form->RxTimer().isActive());
    EXPECT_FALSE(form->SPYTimer().isActive());
    Click("CMDsend");
    EXPECT_TRUE(library.calls.empty()) << "no handler runs once the program ends";
}

struct OwnAddressCase {
    const char* name;
    std::vector<std::string> typed;
    std::vector<std::int16_t> registered;
};

void PrintTo(const OwnAddressCase& row, std::ostream* out)
{
    *out << row.name << ':';
    for (const std::string& text : row.typed) *out << " '" << text << "'";
}

class OwnAddressTest : public FormTest, public ::testing::WithParamInterface<OwnAddressCase> {};

TEST_P(OwnAddressTest, EachChangeRegistersTheOwnAddressRule)
{
    StartWithoutPort();
    for (const std::string& text : GetParam().typed) Type("TxtSAD", text);
    EXPECT_EQ(library.addresses, GetParam().registered);
}

INSTANTIATE_TEST_SUITE_P(Texts, OwnAddressTest,
                         ::testing::Values(OwnAddressCase{"Plain", {"7"}, {7}},
                                           OwnAddressCase{"NegativeGivesItsSize", {"-7"}, {7}},
                                           OwnAddressCase{"HalfRoundsToEvenDown", {"2.5"}, {2}},
                                           OwnAddressCase{"HalfRoundsToEvenUp", {"3.5"}, {4}},
                                           OwnAddressCase{"LeadingDigits", {"12x"}, {12}},
                                           OwnAddressCase{"Hexadecimal", {"&HF"}, {15}},
                                           OwnAddressCase{"Empty", {""}, {0}}, OwnAddressCase{"Letters", {"abc"}, {0}},
                                           OwnAddressCase{"ThreeDigits", {"999"}, {999}},
                                           OwnAddressCase{"OverflowKeepsTheLast", {"", "1", "1e", "1e9"}, {0, 1, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, OwnAddressOverflowIsReportedAndKeepsTheLastAddress)
{
    StartWithoutPort();
    Type("TxtSAD", "1e9");
    EXPECT_TRUE(library.addresses.empty());
    EXPECT_EQ(Status(), "Not registered: Source Address too large");
    EXPECT_NE(ToolTip().find("1000000000"), std::string::npos) << ToolTip();
}

TEST_F(FormTest, OwnAddressBoxTakesAtMostThreeCharacters)
{
    StartWithoutPort();
    form->Box("TxtSAD")->clear();
    QTest::keyClicks(form->Box("TxtSAD"), "1234");
    EXPECT_EQ(form->Text("TxtSAD"), "123");
}

TEST_F(FormTest, DestinationEditCallsNothing)
{
    StartWithoutPort();
    Type("TxtDAD", "9");
    EXPECT_TRUE(library.calls.empty());
}

struct SendCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> boxes;
    const char* button;
    bool sent;
    std::int32_t destination;
    std::vector<std::uint8_t> data;
    std::uint8_t cmd;
};

void PrintTo(const SendCase& row, std::ostream* out) { *out << row.name; }

class SendTest : public FormTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTest, ClickHandsOverTheRequestOrNothing)
{
    const SendCase& send = GetParam();
    StartOnPty();
    // A request left behind by an earlier send must never leak into this one.
    form->Module().Request.DB[1] = 99;
    for (const auto& [box, text] : send.boxes) Type(BoxName::Checked(box), text);
    Click(ButtonName::Checked(send.button));

    if (!send.sent) {
        EXPECT_TRUE(library.calls.empty());
        EXPECT_EQ(Status().rfind("Not sent: ", 0), 0u) << Status();
        return;
    }
    ASSERT_EQ(library.sent.size(), 1u);
    const TxRequest& request = library.sent[0];
    EXPECT_EQ(request.DAD, send.destination);
    EXPECT_EQ(std::vector<std::uint8_t>(request.DB, request.DB + 5), send.data);
    EXPECT_EQ(request.NDB, 5);
    EXPECT_EQ(request.EDM, 4);
    EXPECT_EQ(request.ACK, 1);
    EXPECT_EQ(request.CMD, send.cmd);
    for (std::size_t i = 5; i < TELK_MAX_DATA_BYTES; ++i) ASSERT_EQ(request.DB[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SendTest,
    ::testing::Values(
        SendCase{"CommandInitialBoxes", {}, "CMDsend", true, 4, {128, 0, 0, 0, 0}, 1},
        SendCase{"CommandParameters",
                 {{"C1", "1"}, {"C2", " 2 "}, {"C3", "3"}, {"C4", "&HFF"}},
                 "CMDsend",
                 true,
                 4,
                 {128, 1, 2, 3, 255},
                 1},
        SendCase{"CommandBoxReadLeniently", {{"Command", "12abc"}}, "CMDsend", true, 4, {12, 0, 0, 0, 0}, 1},
        SendCase{"ParameterReadStrictly", {{"C1", "12abc"}}, "CMDsend", false, 0, {}, 0},
        SendCase{"EmptyParameter", {{"C4", ""}}, "CMDsend", false, 0, {}, 0},
        SendCase{"CommandOverflow", {{"Command", "256"}}, "CMDsend", false, 0, {}, 0},
        SendCase{"CommandToDestinationX", {{"TxtDAD", "x"}}, "CMDsend", true, 0, {128, 0, 0, 0, 0}, 1},
        SendCase{"DestinationHalfDown", {{"TxtDAD", "4.5"}}, "CMDsend", true, 4, {128, 0, 0, 0, 0}, 1},
        SendCase{"DestinationHalfUp", {{"TxtDAD", "5.5"}}, "CMDsend", true, 6, {128, 0, 0, 0, 0}, 1},
        SendCase{"SendZero", {}, "DataSend", true, 4, {0, 0, 0, 0, 0}, 0},
        SendCase{"SendToDestinationX", {{"TxtDAD", "x"}, {"TxtData", "7"}}, "DataSend", true, 0, {7, 0, 0, 0, 0}, 0},
        SendCase{"SendIgnoresParameters", {{"C1", "9"}}, "DataSend", true, 4, {0, 0, 0, 0, 0}, 0},
        SendCase{"PlusOneToDestinationX", {{"TxtDAD", "x"}}, "More", true, 0, {1, 0, 0, 0, 0}, 0},
        SendCase{"PlusOneOn254", {{"TxtData", "254"}}, "More", true, 4, {255, 0, 0, 0, 0}, 0},
        SendCase{"PlusOneOn255", {{"TxtData", "255"}}, "More", false, 0, {}, 0},
        SendCase{"ScanOn", {}, "Scan_on", true, 4, {255, 0, 0, 0, 0}, 1},
        SendCase{"ScanOff", {}, "Scan_off", true, 4, {254, 0, 0, 0, 0}, 1},
        SendCase{"ScanOnDestinationX", {{"TxtDAD", "x"}}, "Scan_on", false, 0, {}, 0},
        SendCase{"ScanOffDestinationX", {{"TxtDAD", "x"}}, "Scan_off", false, 0, {}, 0},
        SendCase{"ScanOnDestinationHalfUp", {{"TxtDAD", "5.5"}}, "Scan_on", true, 6, {255, 0, 0, 0, 0}, 1},
        SendCase{"ReadRow2", {}, "RE20", true, 4, {18, 0, 0, 0, 0}, 1},
        SendCase{"ReadDestinationX", {{"TxtDAD", "x"}}, "RE00", false, 0, {}, 0},
        SendCase{"WriteRow0",
                 {{"T01", "1"}, {"T02", "2"}, {"T03", "3"}, {"T04", "4"}},
                 "TR00",
                 true,
                 4,
                 {144, 1, 2, 3, 4},
                 1},
        SendCase{"WriteRow3Overflow", {{"T32", "256"}}, "TR30", false, 0, {}, 0}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    const char* destination;
    const char* button;
    bool queue_full;
    const char* shown;
    const char* detail_part;
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) { *out << refusal.name; }

class RefusalTest : public FormTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ClickTheLibraryRefusesSaysWhy)
{
    const RefusalCase& refusal = GetParam();
    StartOnPty();
    library.transmit_queue_full = refusal.queue_full;
    Type("TxtDAD", refusal.destination);
    form->Label("LblStatus")->setText("T.E.L.K packet sent");
    ::testing::internal::CaptureStderr();
    Click(ButtonName::Checked(refusal.button));
    const std::string printed = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(library.calls, std::vector<std::string>{"SendData"});
    EXPECT_NE(printed.find(ToolTip()), std::string::npos) << printed;
    EXPECT_TRUE(library.sent.empty());
    EXPECT_EQ(Status(), refusal.shown);
    EXPECT_NE(ToolTip().find(refusal.detail_part), std::string::npos) << ToolTip();
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{"CommandTo70000", "70000", "CMDsend", false, "Not sent: destination out of range", "70000"},
        RefusalCase{"SendToMinus1", "-1", "DataSend", false, "Not sent: destination out of range", "-1"},
        RefusalCase{"PlusOneTo65536", "65536", "More", false, "Not sent: destination out of range", "65536"},
        RefusalCase{"ScanOnTo70000", "70000", "Scan_on", false, "Not sent: destination out of range", "70000"},
        RefusalCase{"ReadRowToMinus1", "-1", "RE10", false, "Not sent: destination out of range", "R10"},
        RefusalCase{"WriteRowTo70000", "70000", "TR20", false, "Not sent: destination out of range", "T20"},
        RefusalCase{"CommandQueueFull", "4", "CMDsend", true, "Not sent: transmit queue full", "queue is full"},
        RefusalCase{"ScanOffQueueFull", "65535", "Scan_off", true, "Not sent: transmit queue full", "Scan OFF"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A paste of tens of thousands of characters: the status, its tooltip and
// standard error quote the start of it and say how long it was.
TEST_F(FormTest, RefusedClickQuotesALongTextShortened)
{
    StartOnPty();
    const std::string pasted = "x" + std::string(29999, '7');  // a single-line box holds 32767
    Type("TxtDAD", pasted);
    ::testing::internal::CaptureStderr();
    Click(ButtonName::Checked("Scan_on"));  // reads the destination strictly
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(library.calls.empty());
    EXPECT_EQ(Status(), "Not sent: Destination Address not a number");
    EXPECT_LT(ToolTip().size(), 200u) << ToolTip();
    EXPECT_NE(ToolTip().find("'x777"), std::string::npos) << ToolTip();
    EXPECT_NE(ToolTip().find("(30000 characters)"), std::string::npos) << ToolTip();
    EXPECT_LT(printed.size(), 200u);
}

// A click on a closed port does everything up to the library call: it
// reads and writes its boxes and fills the request, and the request alone is
// withheld.
struct PortClosedCase {
    const char* name;
    const char* button;
    const char* box;  // set to text before the click, when given
    const char* text;
    const char* command_after;
    const char* data_after;
    const char* status;
    int first_data_byte;  // of the request filled and withheld; -1: none filled
};

void PrintTo(const PortClosedCase& row, std::ostream* out) { *out << row.name; }

class PortClosedClickTest : public FormTest, public ::testing::WithParamInterface<PortClosedCase> {};

constexpr const char* kPortClosed = "Not sent: serial port closed";

TEST_P(PortClosedClickTest, DoesWhatItDoesBeforeTheSendAndHandsNothingOver)
{
    const PortClosedCase& row = GetParam();
    StartWithoutPort();
    Type("TxtData", "7");
    if (row.box != nullptr) Type(BoxName::Checked(row.box), row.text);
    form->Label("LblStatus")->setText("T.E.L.K packet sent");
    Click(ButtonName::Checked(row.button));

    EXPECT_TRUE(library.calls.empty()) << library.calls.front();
    EXPECT_EQ(form->Text("Command"), row.command_after);
    EXPECT_EQ(form->Text("TxtData"), row.data_after);
    EXPECT_EQ(Status(), row.status);
    if (row.status == std::string(kPortClosed)) {
        EXPECT_NE(ToolTip().find("/nonexistent/telk-test-port"), std::string::npos) << ToolTip();
    }
    if (row.first_data_byte >= 0) {
        EXPECT_EQ(form->Module().Request.DB[0], row.first_data_byte);
    }
    // Nothing was queued, so no tick has a frame to write.
    form->TxTimer_Timer();
    EXPECT_EQ(library.calls, std::vector<std::string>{"GetTXPacket"});
}

INSTANTIATE_TEST_SUITE_P(
    Clicks, PortClosedClickTest,
    ::testing::Values(
        PortClosedCase{"Command", "CMDsend", nullptr, nullptr, "128", "7", kPortClosed, 128},
        PortClosedCase{"Send", "DataSend", nullptr, nullptr, "128", "7", kPortClosed, 7},
        PortClosedCase{"PlusOneRaisesTheBox", "More", nullptr, nullptr, "128", "8", kPortClosed, 8},
        PortClosedCase{"ScanOn", "Scan_on", nullptr, nullptr, "128", "7", kPortClosed, 255},
        PortClosedCase{"ScanOff", "Scan_off", nullptr, nullptr, "128", "7", kPortClosed, 254},
        PortClosedCase{"ReadRow2ShowsItsCommand", "RE20", nullptr, nullptr, "18", "7", kPortClosed, 18},
        PortClosedCase{"WriteRow3ShowsItsCommand", "TR30", nullptr, nullptr, "147", "7", kPortClosed, 147},
        // A box that abandons the click does so before the port matters.
        PortClosedCase{"CommandWithBadParameter", "CMDsend", "C1", "x", "128", "7", "Not sent: C1 not a number", -1},
        PortClosedCase{"PlusOneOn255", "More", "TxtData", "255", "128", "256", "Not sent: Data Byte Value too large",
                       -1},
        PortClosedCase{"WriteRowWithTooLargeValue", "TR30", "T32", "256", "147", "7", "Not sent: T32 too large", -1}),
    [](const ::testing::TestParamInfo<PortClosedCase>& info) { return std::string(info.param.name); });

TEST_F(FormTest, PlusOneShowsTheNewValueEvenWhenTheSendOverflows)
{
    StartOnPty();
    Type("TxtData", "254");
    Click("More");
    EXPECT_EQ(form->Text("TxtData"), "255");
    Click("More");
    EXPECT_EQ(form->Text("TxtData"), "256");
    EXPECT_EQ(library.sent.size(), 1u);
    EXPECT_EQ(Status(), "Not sent: Data Byte Value too large");
    EXPECT_EQ(ToolTip(), "+1 not sent: Data Byte Value: overflow: 256 does not fit a byte");
    Type("TxtData", "abc");
    Click("More");
    EXPECT_EQ(form->Text("TxtData"), "abc");
    EXPECT_EQ(library.sent.size(), 1u);
}

TEST_F(FormTest, RegisterClicksShowTheirCommandFirst)
{
    StartOnPty();
    Click("RE20");
    EXPECT_EQ(form->Text("Command"), "18");
    Type("T32", "256");
    Click("TR30");
    EXPECT_EQ(form->Text("Command"), "147");
    EXPECT_EQ(library.sent.size(), 1u);
    EXPECT_NE(Status().find("T32"), std::string::npos) << Status();
}

// A library may queue a frame without being asked to send (a retry, an
// answer of its own): the next tick asks for it, idle or not.
TEST_F(FormTest, FrameTheLibraryQueuesOnItsOwnIsWrittenAtTheNextTick)
{
    StartOnPty();
    form->TxTimer_Timer();
    TxFrame frame{};
    frame.Length = 3;
    frame.Data[0] = 0x7E;
    frame.Data[1] = 0x42;
    frame.Data[2] = 0x7E;
    library.frames.push_back(frame);
    form->TxTimer_Timer();

    EXPECT_EQ(pty->ReadCount(3), QByteArray("\x7E\x42\x7E", 3));
    EXPECT_EQ(Status(), "T.E.L.K packet sent");
    EXPECT_EQ(library.calls, std::vector<std::string>(3, "GetTXPacket"));
    EXPECT_TRUE(form->TxTimer().isActive());
}

TEST_F(FormTest, SendAfterCommandCarriesZeroParameters)
{
    StartOnPty();
    Type("C1", "11");
    Click("CMDsend");
    Click("DataSend");
    ASSERT_EQ(library.sent.size(), 2u);
    EXPECT_EQ(library.sent[1].DB[1], 0);
}

TEST_F(FormTest, ReceivedPacketsAreShownAndTheLastStays)
{
    StartWithoutPort();
    library.rx_packets.push_back(Packet(4, 1, {10, 1, 2, 3, 4}));
    library.rx_packets.push_back(Packet(4, 1, {11}));
    library.rx_packets.push_back(Packet(-5, 1, {33, 44}, 0, 0, 0.75));
    form->MultiLine("TxtReceive")->setText("typed by the operator");
    form->RxTimer_Timer();

    EXPECT_EQ(library.calls, std::vector<std::string>(4, "GetRXData"));
    EXPECT_EQ(form->Text("TxtReceive"),
              " Source Address........: -5\r\n"
              " Destination Address...: 1\r\n"
              " Number of Databytes...: 2\r\n"
              " Data Byte value (DB1).: 33\r\n"
              " Error detection method: 4\r\n"
              " ACK/NAK...............: 0\r\n"
              " Command mode bit......: 0\r\n"
              " Time received.........: 18:00:00");
    EXPECT_EQ(form->Text("Value"), "33");
    EXPECT_EQ(form->Text("Pointer"), "33");
    EXPECT_EQ(Status(), "T.E.L.K packet received");
}

TEST_F(FormTest, ABoxHeldAsALineEditReadsTheTextATickSetBeforeAnyPaint)
{
    StartWithoutPort();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QApplication::processEvents();
    library.rx_packets.push_back(Packet(4, 1, {10}));
    form->RxTimer_Timer();
    // As any code holding the box as a line edit reads it: QLineEdit::text()
    // is not virtual.
    for (const BoxName name : {BoxName("Value"), BoxName("Pointer")}) {
        const QLineEdit* box = form->Box(name);
        EXPECT_EQ(box->text().toStdString(), "10") << name.Name();
    }
}

TEST_F(FormTest, NoPacketLeavesTheWindowAlone)
{
    StartWithoutPort();
    form->Label("LblStatus")->setText("T.E.L.K packet sent");
    form->RxTimer_Timer();
    EXPECT_EQ(Status(), "T.E.L.K packet sent");
    EXPECT_EQ(form->Text("Value"), "---");
    EXPECT_EQ(form->Text("Pointer"), "Pointer");
    EXPECT_EQ(form->Text("TxtReceive"), "");
}

struct ReplyCase {
    const char* name;
    std::uint8_t ack;
    std::uint8_t first_byte;
    const char* row_box;  // the first result box expected to change, or nullptr
};

void PrintTo(const ReplyCase& row, std::ostream* out) { *out << row.name; }

class ReplyRoutingTest : public FormTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyRoutingTest, OnlyAnswersWithAckZeroFillTheirRow)
{
    StartWithoutPort();
    // NDB 1: the routing reads DB(2)..DB(5) whatever the count says.
    PacketRecord reply = Packet(4, 1, {GetParam().first_byte}, GetParam().ack);
    reply.DB[1] = 21;
    reply.DB[2] = 22;
    reply.DB[3] = 23;
    reply.DB[4] = 24;
    library.rx_packets.push_back(reply);
    form->RxTimer_Timer();

    for (int row = 0; row < 4; ++row) {
        for (int column = 1; column <= 4; ++column) {
            const std::string box = "R" + std::to_string(row) + std::to_string(column);
            const bool filled = GetParam().row_box != nullptr && box[1] == GetParam().row_box[1];
            EXPECT_EQ(form->Text(BoxName::Checked(box)), filled ? std::to_string(20 + column) : "---") << box;
        }
    }
    // DB(1) is the value; DB(2) would show 21.
    EXPECT_EQ(form->Text("Value"), std::to_string(GetParam().first_byte));
    EXPECT_EQ(form->Text("Pointer"), std::to_string(GetParam().first_byte));
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyRoutingTest,
                         ::testing::Values(ReplyCase{"Row0", 0, 16, "R01"}, ReplyCase{"Row1", 0, 17, "R11"},
                                           ReplyCase{"Row2", 0, 18, "R21"}, ReplyCase{"Row3", 0, 19, "R31"},
                                           ReplyCase{"AckOneIgnored", 1, 16, nullptr},
                                           ReplyCase{"WriteAnswerIgnored", 0, 144, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormTest, AnswersInOneTickEachFillTheirOwnRow)
{
    StartWithoutPort();
    library.rx_packets = {Packet(4, 1, {16, 21, 22, 23, 24}, 0), Packet(4, 1, {18, 31, 32, 33, 34}, 0),
                          Packet(4, 1, {7, 41, 42, 43, 44}, 0)};
    form->RxTimer_Timer();

    const std::vector<std::vector<std::string>> rows = {
        {"21", "22", "23", "24"}, {"---", "---", "---", "---"}, {"31", "32", "33", "34"}, {"---", "---", "---", "---"}};
    for (int row = 0; row < 4; ++row) {
        for (int column = 1; column <= 4; ++column) {
            const std::string box = "R" + std::to_string(row) + std::to_string(column);
            EXPECT_EQ(form->Text(BoxName::Checked(box)),
                      rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column - 1)])
                << box;
        }
    }
    EXPECT_EQ(form->Text("Value"), "7");
    EXPECT_EQ(form->Text("Pointer"), "7");
}

TEST_F(FormTest, MonitorLogsEveryPacketThenTheStatistics)
{
    StartWithoutPort();
    PacketRecord command = Packet(1, 4, {16, 255});
    command.Time = 46000.0 + (14 * 3600 + 3 * 60 + 27) / 86400.0;
    library.spy_packets.push_back(command);
    library.spy_packets.push_back(Packet(4, 1, {}, 0, 0, 0));
    library.statistics.RejectedPackets = 3;
    library.statistics.UnshownCount = 777;
    library.statistics.Since = 0.75;
    form->MultiLine("TxtSpy")->setText("typed\r\n");
    form->SPYTimer_Timer();

    EXPECT_EQ(library.calls, (std::vector<std::string>{"GetSPYData", "GetSPYData", "GetSPYData", "GetStatistics"}));
    const std::string log = form->Text("TxtSpy");
    EXPECT_EQ(log,
              "typed\r\n"
              "14:03:27 | 00001 | 00004 | 4 | 1 | 1 | 016 255 \r\n"
              "00:00:00 | 00004 | 00001 | 4 | 0 | 0 | \r\n");
    EXPECT_EQ(static_cast<std::size_t>(form->MultiLine("TxtSpy")->textCursor().position()),
              form->MultiLine("TxtSpy")->textCursor().document()->characterCount() - 1u);
    const std::string statistics = form->Text("TxtStat");
    EXPECT_EQ(statistics.rfind("Rejected Packets.: 3\r\n", 0), 0u) << statistics;
    EXPECT_EQ(statistics.find("777"), std::string::npos);
    EXPECT_NE(statistics.find("Statistics since.: 18:00:00\r\n"), std::string::npos);
}

TEST_F(FormTest, StatisticsAreRewrittenOverTheOperatorsTypingWhenTheFiguresStay)
{
    StartWithoutPort();
    library.statistics.ReceivedPackets = 5;
    form->SPYTimer_Timer();
    const std::string shown = form->Text("TxtStat");
    ASSERT_NE(shown.find("Received.........: 5\r\n"), std::string::npos) << shown;

    form->MultiLine("TxtStat")->MoveCaretToEnd();
    QTest::keyClicks(form->MultiLine("TxtStat"), "x");
    ASSERT_EQ(form->Text("TxtStat"), shown + "x");
    form->SPYTimer_Timer();
    EXPECT_EQ(form->Text("TxtStat"), shown);

    form->MultiLine("TxtStat")->setText("replaced");
    form->SPYTimer_Timer();
    EXPECT_EQ(form->Text("TxtStat"), shown);
}

TEST_F(FormTest, TabWalksTheControlsInTabIndexOrder)
{
    StartWithoutPort();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->activateWindow();
    QApplication::setActiveWindow(form.get());
    EXPECT_EQ(QApplication::focusWidget(), form->Control("TxtStat"));

    const std::vector<std::string> expected = {"TxtSpy", "More", "CMDsend", "Command", "Value", "TR00", "RE00"};
    for (const std::string& name : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), name);
    }
    form->Control("C1")->setFocus();
    QTest::keyClick(form->Control("C1"), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->Control("TxtStat"));
}

TEST_F(FormTest, ControlsStandWhereTheTableSays)
{
    StartWithoutPort();
    const double dpi = form->logicalDpiX();
    EXPECT_EQ(form->width(), TwipsToPixels(kInnerWidthTwips, dpi));
    EXPECT_EQ(form->height(), TwipsToPixels(kInnerHeightTwips, dpi));
    for (const ControlEntry& entry : FormControls()) {
        const QWidget* widget = form->Control(AnyControlName::Checked(entry.name));
        ASSERT_NE(widget, nullptr) << entry.name;
        EXPECT_EQ(widget->geometry(), QRect(TwipsToPixels(entry.left, dpi), TwipsToPixels(entry.top, dpi),
                                            TwipsToPixels(entry.width, dpi), TwipsToPixels(entry.height, dpi)))
            << entry.name;
        EXPECT_EQ(form->Text(AnyControlName::Checked(entry.name)), std::string(entry.text)) << entry.name;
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
