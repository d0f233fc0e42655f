// The line's frames inside TCP, as ser2net carries them: tshark captures
// the loopback traffic between telk-send (or a client that writes a frame
// in two pieces) and ser2net in front of telk-node, for a socket:// and an
// rfc2217:// line, and reads it back with Decode As. Skipped (77) without
// tshark, ser2net, or the right to capture on the loopback interface.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "event_wait.h"
#include "node_process.h"
#include "ser2net_process.h"
#include "telk_binding.h"
#include "worked_example.h"
#include "tshark_run.h"

namespace telk {
namespace {

using namespace telk::testing;

// tshark writing what passes on the loopback interface to and from one
// port into a file, until Stop().
class LoopbackCapture {
public:
    LoopbackCapture(const Scratch& scratch, quint16 port) : file_(scratch.path() / "loopback.pcapng")
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(scratch.path().string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(scratch.path().string()));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        // -P -l: a summary line for each packet as it is written, so that
        // Stop() knows when the last one is in.
        process_.start("tshark", {"-i", "lo", "-f", QStringLiteral("tcp port %1").arg(port), "-P", "-l", "-w",
                                  QString::fromStdString(file_.string())});
    }
    ~LoopbackCapture() { Stop(0); }
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;

    // Empty once packets are being written, else why not.
    QString Started()
    {
        if (!process_.waitForStarted(5000)) return QStringLiteral("tshark did not start");
        // dumpcap says so once the interface is open and the filter set.
        WaitFor([this] { return Read().contains("Capture started") || process_.state() != QProcess::Running; },
                10000);
        if (process_.state() != QProcess::Running || !output_.contains("Capture started")) {
            return QString::fromLocal8Bit(output_);
        }
        return {};
    }

    // Once both ends of that many connections have closed (the kernel
    // hands packets over in blocks, and those of the last block would be
    // lost), SIGINT lets tshark write what it still holds.
    const fs::path& Stop(int connections)
    {
        WaitFor([&] { return Read().count("FIN") >= 2 * connections; }, 10000);
        if (process_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
            if (!process_.waitForFinished(10000)) {
                process_.kill();
                process_.waitForFinished(5000);
            }
        }
        return file_;
    }

private:
    const QByteArray& Read()
    {
        process_.waitForReadyRead(50);
        output_ += process_.readAll();
        return output_;
    }

    fs::path file_;
    QProcess process_;
    QByteArray output_;
};

struct ToolRun {
    int status = -1;
    std::string err;
};

ToolRun RunSend(const QStringList& arguments)
{
    QProcess process;
    process.start(QString::fromStdString(ExecutableDirectory()) + "/telk-send", arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
    }
    ToolRun run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = process.readAllStandardError().toStdString();
    return run;
}

struct LineForm {
    const char* scheme;
    const char* accepter;
    const char* decode_as;
};

const LineForm kForms[] = {
    {"socket", "", "telk_tcp"},
    {"rfc2217", "telnet(rfc2217)", "telk_telnet"},
};

class TcpCapture : public ::testing::TestWithParam<LineForm> {
protected:
    void SetUp() override
    {
        if (std::system("tshark -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
        if (Ser2netProgram().isEmpty()) GTEST_SKIP() << "ser2net is not installed";
        node_ = std::make_unique<NodeProcess>(QStringList{"--no-pacing"});
        server_ = std::make_unique<Ser2net>(GetParam().accepter, node_->TerminalPath().toStdString());
        const QString started = server_->Start();
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        capture_ = std::make_unique<LoopbackCapture>(scratch_, server_->Port());
        const QString capturing = capture_->Started();
        if (!capturing.isEmpty()) GTEST_SKIP() << "cannot capture on lo: " << capturing.toStdString();
    }

    // The frames tshark finds in the capture, one line each: the fields
    // tab-separated, several values of one field comma-separated.
    std::vector<std::string> Decoded(int connections, const std::vector<std::string>& fields)
    {
        const fs::path file = capture_->Stop(connections);
        std::string arguments = "-r " + Quoted(file.string()) + DecodeAs() + " -Y telk -T fields -E separator=/t";
        for (const std::string& field : fields) arguments += " -e " + field;
        const TsharkRun run = Tshark(scratch_, arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        return Lines(run.out);
    }

    std::string DecodeAs() const
    {
        return " -d tcp.port==" + std::to_string(server_->Port()) + "," + GetParam().decode_as;
    }

    Scratch scratch_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Ser2net> server_;
    std::unique_ptr<LoopbackCapture> capture_;
};

// The write carries 255, which Telnet doubles on the wire; the read's
// answer gives the row back. Addresses, commands and rows from
// docs/line-protocol.md: the console is 1, the node 4, a write of row 2 is
// 146, a read 18, and an answer repeats its request's command.
TEST_P(TcpCapture, SendsWriteAndReadDecodedBothWays)
{
    const QString url = server_->Url(GetParam().scheme);
    const ToolRun written = RunSend({"--device", url, "--write-row", "2", "7", "0", "255", "42", "4"});
    ASSERT_EQ(written.status, 0) << written.err;
    const ToolRun read = RunSend({"--device", url, "--read-row", "2", "4"});
    ASSERT_EQ(read.status, 0) << read.err;
    const std::vector<std::string> frames =
        Decoded(2, {"telk.sad", "telk.dad", "telk.ack", "telk.command", "telk.registers", "telk.crc.status"});
    const std::vector<std::string> expected = {
        "1\t4\t1\t146\t07 00 ff 2a\t1", "4\t1\t0\t146\t07 00 ff 2a\t1",
        "1\t4\t1\t18\t00 00 00 00\t1",  "4\t1\t0\t18\t07 00 ff 2a\t1",
    };
    EXPECT_EQ(frames, expected);

    // Counted in line bytes, Telnet's doubling undone: 19 a frame.
    const TsharkRun stations = Tshark(scratch_, "-r " + Quoted(capture_->Stop(2).string()) + DecodeAs() +
                                                    " -q -z telk,stations");
    ASSERT_EQ(stations.status, 0) << stations.err;
    EXPECT_NE(stations.out.find("1 -> 4                                  2           38\n"
                                "4 -> 1                                  2           38\n"),
              std::string::npos)
        << stations.out;
}

// A frame written in two pieces, a moment apart, is decoded once, in the
// segment that completes it. The pieces part between the two bytes of a
// doubled IAC on a Telnet line. A broadcast ping from 1, its check worked
// out with Python's binascii.crc_hqx and stuffed by hand.
TEST_P(TcpCapture, FrameSplitAcrossSegmentsIsReassembled)
{
    const QByteArray frame = QByteArray::fromHex("0004ffff01020502040301800101010318a900");
    const bool telnet = std::string(GetParam().scheme) == "rfc2217";
    const QByteArray wire = telnet ? QByteArray(frame).replace("\xff", 1, "\xff\xff", 2) : frame;
    const int first_piece = telnet ? 3 : 9;

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server_->Port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    client.write(wire.left(first_piece));
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    // Time for the first piece to leave as a segment of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.write(wire.mid(first_piece));
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.disconnectFromHost();

    const std::vector<std::string> frames = Decoded(1, {"tcp.len", "tcp.reassembled.length", "telk.sad", "telk.dad",
                                                     "telk.broadcast", "telk.command", "telk.crc.status"});
    const std::string whole = std::to_string(wire.size());
    const std::string rest = std::to_string(wire.size() - first_piece);
    ASSERT_EQ(frames, std::vector<std::string>{rest + "\t" + whole + "\t1\t65535\t1\t128\t1"});
}

// Two frames in one segment are both listed in the Info column, in line
// order: the console's ping to node 4 and the broadcast ping above
// (named as docs/wireshark.md names command 128).
TEST_P(TcpCapture, FramesSharingASegmentAreAllListed)
{
    const QByteArray command(reinterpret_cast<const char*>(kConsoleCommandFrame.data()),
                             static_cast<qsizetype>(kConsoleCommandFrame.size()));
    const QByteArray ping = QByteArray::fromHex("0004ffff01020502040301800101010318a900");
    const bool telnet = std::string(GetParam().scheme) == "rfc2217";
    const QByteArray frames = command + ping;
    const QByteArray wire = telnet ? QByteArray(frames).replace("\xff", 1, "\xff\xff", 2) : frames;

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server_->Port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    client.write(wire);
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.disconnectFromHost();

    const fs::path file = capture_->Stop(1);
    const TsharkRun run = Tshark(scratch_, "-r " + Quoted(file.string()) + DecodeAs() + " -Y 'tcp.dstport==" +
                                               std::to_string(server_->Port()) +
                                               " && telk' -T fields -e tcp.len -e _ws.col.Info");
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0], std::to_string(wire.size()) + "\tPing, 1 \u2192 4, ACK 1 | Ping, 1 \u2192 broadcast, ACK 0");
}

// telk-send sets the line to 9600 bit/s through the COM port option and
// ser2net confirms it: both commands named, the rate read from them.
TEST(TcpCaptureTelnet, ComPortOptionShown)
{
    if (std::system("tshark -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
    if (Ser2netProgram().isEmpty()) GTEST_SKIP() << "ser2net is not installed";
    Scratch scratch;
    NodeProcess node({"--no-pacing"});
    Ser2net server("telnet(rfc2217)", node.TerminalPath().toStdString());
    ASSERT_TRUE(server.Start().isEmpty());
    LoopbackCapture capture(scratch, server.Port());
    const QString capturing = capture.Started();
    if (!capturing.isEmpty()) GTEST_SKIP() << "cannot capture on lo: " << capturing.toStdString();
    const ToolRun read = RunSend({"--device", server.Url("rfc2217"), "--read-row", "2", "4"});
    ASSERT_EQ(read.status, 0) << read.err;
    const fs::path file = capture.Stop(1);
    const std::string decode = " -d tcp.port==" + std::to_string(server.Port()) + ",telk_telnet";
    const TsharkRun rates =
        Tshark(scratch, "-r " + Quoted(file.string()) + decode +
                            " -Y 'telk_telnet.comport.baudrate' -T fields -e tcp.srcport -e telk_telnet.comport.baudrate"
                            " -e telk_telnet.comport");
    ASSERT_EQ(rates.status, 0) << rates.err;
    const std::vector<std::string> lines = Lines(rates.out);
    ASSERT_EQ(lines.size(), 2u) << rates.out;
    // The client's request (SET-BAUDRATE, 1) first, the server's answer (101).
    EXPECT_NE(lines[0].find("\t9600\t1"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(std::to_string(server.Port()) + "\t"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].rfind(std::to_string(server.Port()) + "\t9600\t", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("101"), std::string::npos) << lines[1];
}

INSTANTIATE_TEST_SUITE_P(Forms, TcpCapture, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.scheme); });

}  // namespace
}  // namespace telk

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
