// The network line's waits against servers with awkward timing: silent,
// answering late, accepting late, closing before they answer, refusing, a
// connection that never completes, one client at a time with a slow port.
// Each case both ways a program waits: blocking (the tools' and the node's
// opening) and on the event loop (the console's).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <tuple>

#include "fake_server.h"
#include "line_texts.h"
#include "network_line.h"
#include "network_support.h"

namespace telk {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::FakeServerPlan;
using testing::kAgreeToComPort;
using testing::WaitFor;
using Step = NetworkLineFailure::Step;
using Cause = NetworkLineFailure::Cause;

// SET-BAUDRATE 9600 as RFC 2217 spells it: the line was set.
const QByteArray kBaud9600("\xFF\xFA\x2C\x01\x00\x00\x25\x80\xFF\xF0", 10);

enum class Waiting : std::uint8_t { kBlocking, kEventLoop };

// Waits for the line as a program of that kind does; true when ready.
bool WaitForLine(NetworkLine& line, Waiting waiting)
{
    if (waiting == Waiting::kBlocking) return line.WaitUntilReady();
    WaitFor([&] {
        return line.ReadyForData() || line.state() == NetworkLine::State::kFailed ||
               line.state() == NetworkLine::State::kLost;
    });
    return line.ReadyForData();
}

FakeServerPlan Answering(QByteArray answer, std::chrono::milliseconds answer_delay = 0ms,
                         std::chrono::milliseconds accept_delay = 0ms)
{
    FakeServerPlan plan;
    plan.answer = std::move(answer);
    plan.answer_delay = answer_delay;
    plan.accept_delay = accept_delay;
    return plan;
}

FakeServerPlan ClosingAfter(std::chrono::milliseconds delay)
{
    FakeServerPlan plan;
    plan.answer_delay = delay;
    plan.close_after_answer = true;
    return plan;
}

FakeServerPlan NeverAccepting()
{
    FakeServerPlan plan;
    plan.never_accept = true;
    return plan;
}

enum class Peer : std::uint8_t { kServer, kNobody, kFullQueue };

struct WaitCase {
    const char* name;
    Peer peer;
    FakeServerPlan plan;
    bool ready;
    bool line_set;     // the far end got the line settings
    Step step;         // for those not ready
    Cause cause;
    const char* text;  // the warning's start for those ready, the reason with %1 for the address otherwise
};

const WaitCase kWaitCases[] = {
    {"Silent", Peer::kServer, FakeServerPlan{}, true, false, Step::kNone, Cause::kNone,
     "The server did not answer the COM port option within 1000 ms"},
    {"AnswersLate", Peer::kServer, Answering(kAgreeToComPort, 600ms), true, true, Step::kNone,
     Cause::kNone, ""},
    {"AcceptsLate", Peer::kServer, Answering(kAgreeToComPort, 0ms, 600ms), true, true, Step::kNone,
     Cause::kNone, ""},
    {"ClosesBeforeAnswering", Peer::kServer, ClosingAfter(200ms), false, false,
     Step::kNegotiate, Cause::kServerClosed, "%1 closed the connection before answering the COM port option"},
    {"NobodyListens", Peer::kNobody, FakeServerPlan{}, false, false, Step::kConnect, Cause::kSystem,
     "Cannot connect to %1: Connection refused"},
    {"ConnectionNeverCompletes", Peer::kFullQueue, NeverAccepting(), false, false, Step::kConnect,
     Cause::kNoAnswer, "Cannot connect to %1: no answer within 1500 ms"},
};

class AwkwardServer : public ::testing::TestWithParam<std::tuple<WaitCase, Waiting>> {};

TEST_P(AwkwardServer, IsWaitedForWithinTheLimitsAndAFailureSaysWhichStep)
{
    const auto& [test, waiting] = GetParam();
    std::optional<FakeServer> server;
    quint16 port = testing::FreeLoopbackPort();
    int queue_filler = -1;
    if (test.peer != Peer::kNobody) {
        server.emplace(test.plan);
        port = server->Port();
        ASSERT_NE(port, 0);
    }
    if (test.peer == Peer::kFullQueue) {
        // The one connection the queue has room for; the line's is the next.
        queue_filler = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        ASSERT_EQ(connect(queue_filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    NetworkLine line;
    NetworkLine::Options options;
    options.connect_timeout = 1500ms;
    options.session.answer_timeout = 1000ms;
    const QString address = QStringLiteral("127.0.0.1:%1").arg(port);
    ASSERT_TRUE(line.Open(QStringLiteral("rfc2217://") + address, options));
    const bool ready = WaitForLine(line, waiting);
    if (queue_filler >= 0) close(queue_filler);

    ASSERT_EQ(ready, test.ready) << NetworkFailureText(line.failure());
    if (test.ready) {
        EXPECT_EQ(line.failure().step, Step::kNone);
        EXPECT_TRUE(line.Write("after"));
        ASSERT_TRUE(WaitFor([&] { return server->Received().contains("after"); }));
        EXPECT_EQ(server->Received().contains(kBaud9600), test.line_set);
        if (*test.text != '\0') {
            ASSERT_TRUE(WaitFor([&] { return line.SettingsSettled(); }));
            EXPECT_TRUE(line.SettingsWarning().startsWith(test.text)) << line.SettingsWarning().toStdString();
        }
        return;
    }
    EXPECT_EQ(line.failure().step, test.step);
    EXPECT_EQ(line.failure().cause, test.cause);
    EXPECT_EQ(QString::fromStdString(NetworkFailureText(line.failure())), QString::fromLatin1(test.text).arg(address));
    EXPECT_FALSE(line.Write("x"));
}

INSTANTIATE_TEST_SUITE_P(Peers, AwkwardServer,
                         ::testing::Combine(::testing::ValuesIn(kWaitCases),
                                            ::testing::Values(Waiting::kBlocking, Waiting::kEventLoop)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Waiting::kBlocking ? "Blocking" : "EventLoop");
                         });

class OneClientAtATime : public ::testing::TestWithParam<Waiting> {};

// The second of a row of openings finds the port refused until the server
// has freed it from the first.
TEST_P(OneClientAtATime, EveryOpeningOfARowGetsTheLine)
{
    FakeServerPlan plan = Answering(kAgreeToComPort);
    plan.one_client_free_delay = 1000ms;
    FakeServer server(plan);
    for (int opening = 1; opening <= 3; ++opening) {
        SCOPED_TRACE(opening);
        NetworkLine line;
        ASSERT_TRUE(line.Open(server.Url("rfc2217")));
        ASSERT_TRUE(WaitForLine(line, GetParam())) << NetworkFailureText(line.failure());
        const QByteArray mark = QByteArray("opening ") + QByteArray::number(opening);
        EXPECT_TRUE(line.Write(mark));
        EXPECT_TRUE(WaitFor([&] { return server.Received().contains(mark); }));
        line.Close();
    }
    EXPECT_TRUE(WaitFor([&] { return server.ClientsServed() == 3; }));
}

INSTANTIATE_TEST_SUITE_P(Waits, OneClientAtATime, ::testing::Values(Waiting::kBlocking, Waiting::kEventLoop),
                         [](const auto& info) {
                             return std::string(info.param == Waiting::kBlocking ? "Blocking" : "EventLoop");
                         });

TEST(EarlyData, DataBeforeTheComPortAnswerWaitsForTheReader)
{
    FakeServer server(Answering(QByteArray("early bytes") + kAgreeToComPort));
    NetworkLine line;
    ASSERT_TRUE(line.Open(server.Url("rfc2217")));
    ASSERT_TRUE(line.WaitUntilReady()) << NetworkFailureText(line.failure());
    EXPECT_EQ(testing::ReadFromLine(line, 11), "early bytes");
}

}  // namespace
}  // namespace telk
