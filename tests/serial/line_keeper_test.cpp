// SerialControl and the line keeper over a fake line: the one state the
// control is in as the line opens, connects, fails and goes, and the
// keeper's outcomes for each course a line's life can take.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "event_wait.h"
#include "line_texts.h"
#include "line.h"
#include "line_keeper.h"
#include "serial_control.h"
#include "telk_errors.h"

namespace telk {
namespace {

using testing::EnsureApplication;
using testing::PumpEventsUntil;

// What the next opening of the fake line gives, and what the test makes of
// the line afterwards through its listener.
struct FakeScript {
    // Stays in force until the test replaces it, so several openings in a row can be refused
    // alike. An empty refusal lets the line open.
    LineRefusal next_refusal;
    // Counts refused attempts as well as successful ones.
    int opens = 0;
    // Null until the control has made its line. It belongs to the control, so the methods that
    // report through it need an opening attempt first.
    LineListener* listener = nullptr;
    bool open = false;
    bool connecting = false;
    QByteArray waiting;
};

// Keeps its whole state in the script, so the test can read and change it from outside, and it is
// still there if the control discards the line. The script must outlive the line.
class FakeLine : public Line {
public:
    FakeLine(FakeScript& script, LineListener& listener) : script_(script) { script_.listener = &listener; }

    LineRefusal Open(const QString&, const LineRequest&, bool in_background) override
    {
        // Counted before the refusal is looked at, so a test can tell an attempt that was refused
        // from one that was not made.
        ++script_.opens;
        if (script_.next_refusal) return script_.next_refusal;
        // A background opening stays in the connecting state until the test reports how it ended;
        // otherwise the line is open on return. The two flags are never both set here.
        script_.connecting = in_background;
        script_.open = !in_background;
        return {};
    }
    // Tells the listener nothing, so any event seen after a deliberate close comes from the
    // control itself.
    void Close() override { script_.open = script_.connecting = false; }
    // True while connecting as well, when IsOpen() is still false.
    bool Busy() const override { return script_.open || script_.connecting; }
    bool IsOpen() const override { return script_.open; }
    qint64 BytesWaiting() const override { return script_.waiting.size(); }
    // Ignores the requested length, hands over everything and leaves the buffer empty, so a second
    // read without new bytes returns nothing.
    QByteArray Read(qint64) override { return std::exchange(script_.waiting, {}); }
    bool Write(const QByteArray&) override { return script_.open; }
    void ApplyLineSettings(const LineRequest&) override {}
    void ApplyHandshaking(const LineRequest&) override {}
    void ApplyModemLines(const LineRequest&) override {}
    std::optional<termios> DeviceSettings() const override { return std::nullopt; }
    ModemLineRequests ModemLinesRequested() const override { return {}; }
    QString SettingsWarning() const override { return {}; }

private:
    FakeScript& script_;
};

// A port over the fake line, recording the events it raises.
struct FakePort {
    // The factory captures this object and gives each line a reference to its script, so a
    // FakePort must stay where it was built.
    explicit FakePort(const QString& device)
        : port([this](const QString&, LineListener& listener) { return std::make_unique<FakeLine>(script, listener); })
    {
        EnsureApplication();
        port.SetDeviceOverride(device);
        port.setRThreshold(1);
        QObject::connect(&port, &SerialControl::OnComm, [this] { events.push_back(port.CommEvent()); });
    }
    // The line goes, and the program handles the notification as the
    // receive handler does.
    void Lose()
    {
        // The flag falls before the listener is told, so a control that asks the line during the
        // call finds it closed.
        script.open = false;
        script.listener->LineLost(LineLoss{LineLoss::Kind::kDisconnected, "/dev/fake", {}});
        EXPECT_TRUE(PumpEventsUntil([this] { return !events.empty() && events.back() == kCommEventPortLost; }));
        // Closing here takes the control out of its lost state, so the keeper is asked about the
        // loss with the port already closed.
        port.setPortOpen(false);
    }
    void ConnectNow()
    {
        // The flags change first, so the line already counts as open when the listener hears of
        // it. Readiness is reported before the connection.
        script.connecting = false;
        script.open = true;
        script.listener->LineReady();
        script.listener->LineConnected();
    }
    void FailConnect(const LineRefusal& refusal)
    {
        // Only the connecting flag needs clearing, as a background opening has not set the other
        // one.
        script.connecting = false;
        script.listener->LineConnectFailed(refusal);
    }

    // Declared before the port so that it is built first and destroyed last; the lines the port
    // makes refer to it.
    FakeScript script;
    SerialControl port;
    std::vector<std::int16_t> events;
};

// These two differ in kind and in text, so the keeper can be shown a change of reason and a
// repeated one.
const LineRefusal kBusy{LineRefusal::Kind::kBusy, "/dev/fake", "Device or resource busy", {}};
const LineRefusal kGone{LineRefusal::Kind::kCannotOpen, "/dev/fake", "No such file or directory", {}};

using State = SerialControl::LineState;

TEST(FakeLineControl, OpensRefusesAndClosesInOneState)
{
    FakePort fake("/dev/fake");
    EXPECT_EQ(fake.port.State(), State::kClosed);
    fake.script.next_refusal = kBusy;
    try {
        fake.port.setPortOpen(true);
        // FAIL() returns from the test instead of throwing, so the handler below does not catch
        // it.
        FAIL() << "opened";
    } catch (const NumberedError& error) {
        EXPECT_EQ(error.number(), kErrorDeviceUnavailable);
        // The message is the device, a colon and the system's text, put together from the fields
        // of kBusy.
        EXPECT_EQ(std::string(error.what()), "/dev/fake: Device or resource busy");
    }
    EXPECT_EQ(fake.port.State(), State::kClosed);
    EXPECT_EQ(fake.port.LastOpenRefusal(), kBusy);

    fake.script.next_refusal = {};
    fake.port.setPortOpen(true);
    EXPECT_EQ(fake.port.State(), State::kOpen);
    // A successful opening clears the refusal of the attempt before it.
    EXPECT_FALSE(fake.port.LastOpenRefusal());
    EXPECT_TRUE(fake.port.PortOpen());
    // Opening again does not reach the line.
    fake.port.setPortOpen(true);
    // One refused attempt and one successful one make 2; the third call found the port open and
    // added nothing.
    EXPECT_EQ(fake.script.opens, 2);
    fake.port.setPortOpen(false);
    EXPECT_EQ(fake.port.State(), State::kClosed);
    EXPECT_FALSE(fake.port.Output("x"));
}

TEST(FakeLineControl, ALossClosesAtOnceAndIsToldOnceLater)
{
    FakePort fake("/dev/fake");
    fake.port.setPortOpen(true);
    // Reported straight to the listener, not through Lose(), which would run the event loop and
    // close the port. The state between the loss and its notification could not be seen then.
    fake.script.listener->LineLost(LineLoss{LineLoss::Kind::kFailed, "/dev/fake", "Input/output error"});
    // Counted as closed from the moment the loss is known, told from the loop.
    EXPECT_EQ(fake.port.State(), State::kLost);
    EXPECT_FALSE(fake.port.PortOpen());
    EXPECT_FALSE(fake.port.Output("x"));
    EXPECT_TRUE(fake.events.empty());
    ASSERT_TRUE(PumpEventsUntil([&] { return !fake.events.empty(); }));
    EXPECT_EQ(fake.events, std::vector<std::int16_t>{kCommEventPortLost});
    EXPECT_EQ(LineLossText(fake.port.PortLoss()), "/dev/fake failed: Input/output error");
    // The test did not clear this flag itself, so a false value shows that the control closed the
    // line.
    EXPECT_FALSE(fake.script.open);
}

TEST(FakeLineControl, ClosingOnPurposeSupersedesALossNotYetTold)
{
    FakePort fake("/dev/fake");
    fake.port.setPortOpen(true);
    fake.script.listener->LineLost(LineLoss{LineLoss::Kind::kDisconnected, "/dev/fake", {}});
    fake.port.setPortOpen(false);
    // Two rounds, so that a notification posted during the first would still be delivered and
    // noticed.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(fake.events.empty());
    EXPECT_EQ(fake.port.State(), State::kClosed);
}

TEST(FakeLineControl, ABackgroundOpenConnectsOrFails)
{
    FakePort fake("socket://fake:1");
    fake.port.SetOpenInBackground(true);
    fake.port.setPortOpen(true);
    EXPECT_EQ(fake.port.State(), State::kConnecting);
    EXPECT_TRUE(fake.port.PortConnecting());
    EXPECT_FALSE(fake.port.PortOpen());
    fake.ConnectNow();
    EXPECT_EQ(fake.port.State(), State::kOpen);
    // No event loop runs between the report and this check, so a connection is told within the
    // call, unlike a loss.
    EXPECT_EQ(fake.events, std::vector<std::int16_t>{kCommEventConnected});

    fake.port.setPortOpen(false);
    // Leaves just the events of the second attempt for the comparison below.
    fake.events.clear();
    fake.port.setPortOpen(true);
    fake.FailConnect(kGone);
    EXPECT_EQ(fake.port.State(), State::kClosed);
    EXPECT_EQ(fake.events, std::vector<std::int16_t>{kCommEventConnectFailed});
    EXPECT_EQ(fake.port.LastOpenRefusal(), kGone);
}

TEST(FakeLineControl, ReceivedBytesAreToldFromTheThresholdOn)
{
    FakePort fake("/dev/fake");
    fake.port.setRThreshold(3);
    fake.port.setPortOpen(true);
    fake.script.waiting = "ab";
    // Two bytes against a threshold of 3 raise no event. The next assignment replaces the buffer
    // instead of adding to it, so three bytes wait then and one event follows.
    fake.script.listener->LineReadyRead();
    EXPECT_TRUE(fake.events.empty());
    fake.script.waiting = "abc";
    fake.script.listener->LineReadyRead();
    EXPECT_EQ(fake.events, std::vector<std::int16_t>{kCommEventReceive});
    // Asked before Input(), because reading empties the fake's buffer.
    EXPECT_EQ(fake.port.InBufferCount(), 3);
    EXPECT_EQ(fake.port.Input(), QByteArray("abc"));
}

// The keeper's course through a line's life, one row per course.
enum class Action { kOpen, kStartRetrying, kRetry, kRetryHeldOff, kLose, kConnect, kFailConnect };

// One action and what must hold after it. A step that leaves out the last two fields expects a
// false flag and a timer that is not running.
struct Step {
    Action action;
    LineRefusal result;  // what opening the line gives (kOpen, kRetry) or the failed connection's refusal
    // Is kNone for an action that yields no outcome, such as starting the retries or a reopening
    // that is still connecting.
    LineOutcome::Kind kind;
    bool flag = false;  // retrying for kRefused and kLost, new_reason for kStillRefused
    bool timer_running = false;
};

struct KeeperRow {
    const char* name;
    // The name matters to the keeper: a numbered pseudo-terminal is not retried even with
    // reconnecting on. The row with "/dev/pts/../pts/7" shows that such a path is recognised in a
    // roundabout spelling too.
    const char* device;
    bool reconnect;
    bool background;
    std::vector<Step> steps;
};

void PrintTo(const KeeperRow& row, std::ostream* out) { *out << row.name; }

using Kind = LineOutcome::Kind;

class KeeperCourse : public ::testing::TestWithParam<KeeperRow> {};

// Plays the row's steps on one port and one keeper, so what the keeper remembers from a step
// affects the next. After each step it compares the outcome, the fields that matter for its kind,
// and whether the timer runs.
TEST_P(KeeperCourse, ReturnsTheOutcomes)
{
    const KeeperRow& row = GetParam();
    FakePort fake(row.device);
    fake.port.SetOpenInBackground(row.background);
    bool held_off = false;
    // The keeper opens the line through this callback, which leads to the fake line, so the script
    // decides how each attempt ends.
    LineKeeper keeper(fake.port, [&] { fake.port.setPortOpen(true); });
    keeper.SetReconnect(row.reconnect);
    // Captured by reference, so the value set at the top of each step is the one the keeper sees.
    keeper.SetHoldOff([&] { return held_off; });
    for (std::size_t i = 0; i < row.steps.size(); ++i) {
        const Step& step = row.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        // Set for each step, so a step with kNone also lifts the refusal of the step before. For
        // kFailConnect the value has no effect on the line, since that step opens nothing.
        fake.script.next_refusal = step.result;
        held_off = step.action == Action::kRetryHeldOff;
        const int opens_before = fake.script.opens;
        LineOutcome outcome;
        switch (step.action) {
        case Action::kOpen:
            outcome = keeper.Open();
            break;
        case Action::kStartRetrying:
            // Returns nothing, so the default outcome is compared, and the rows expect kNone for
            // it.
            keeper.StartRetrying();
            break;
        case Action::kRetry:
        case Action::kRetryHeldOff:
            // Called directly in place of the timer, so a course does not have to wait for the
            // retry interval.
            outcome = keeper.Retry();
            break;
        case Action::kLose:
            fake.Lose();
            outcome = keeper.Lost();
            break;
        case Action::kConnect:
            fake.ConnectNow();
            outcome = keeper.Connected();
            break;
        case Action::kFailConnect:
            fake.FailConnect(step.result);
            outcome = keeper.ConnectFailed();
            break;
        }
        EXPECT_EQ(outcome.kind, step.kind);
        if (step.kind == Kind::kRefused || step.kind == Kind::kStillRefused) {
            EXPECT_EQ(outcome.refusal, step.result);
        }
        // The flag's meaning depends on the kind: here whether the keeper will go on trying, below
        // whether the reason is worth telling.
        if (step.kind == Kind::kRefused || step.kind == Kind::kLost) {
            EXPECT_EQ(outcome.retrying, step.flag);
        }
        if (step.kind == Kind::kStillRefused) {
            EXPECT_EQ(outcome.new_reason, step.flag);
        }
        if (step.kind == Kind::kLost) {
            EXPECT_EQ(outcome.loss.kind, LineLoss::Kind::kDisconnected);
        }
        if (step.kind == Kind::kReconnected) {
            EXPECT_EQ(outcome.device, row.device);
            EXPECT_EQ(outcome.shown, row.device);
            EXPECT_TRUE(fake.port.PortOpen());
        }
        // While held off, a retry must not touch the line, yet the row expects the timer to keep
        // running so that a later retry can succeed.
        if (step.action == Action::kRetryHeldOff) {
            EXPECT_EQ(fake.script.opens, opens_before);
        }
        EXPECT_EQ(keeper.Timer().isActive(), step.timer_running);
    }
}

const LineRefusal kNone{};

// In the row of repeated refusals, Open() has told kBusy, so a retry meeting kBusy is not new.
// kGone is new once and then old, and kBusy after it is new again: the comparison is with the last
// reason, not with all earlier ones. After a refused Open() the timer waits for StartRetrying(),
// whereas a loss or a failed background connection starts it at once. Success stops it.
INSTANTIATE_TEST_SUITE_P(
    Table, KeeperCourse,
    ::testing::Values(
        KeeperRow{"Opened", "/dev/fake", true, false, {{Action::kOpen, kNone, Kind::kOpened}}},
        KeeperRow{"RefusedOnceWithoutReconnect",
                  "/dev/fake",
                  false,
                  false,
                  {{Action::kOpen, kBusy, Kind::kRefused, false},
                   {Action::kStartRetrying, kNone, Kind::kNone, false, false}}},
        KeeperRow{"RefusedRetriedSayingEachNewReasonOnce",
                  "/dev/fake",
                  true,
                  false,
                  {{Action::kOpen, kBusy, Kind::kRefused, true},
                   {Action::kStartRetrying, kNone, Kind::kNone, false, true},
                   // The reason start-up told is no news.
                   {Action::kRetry, kBusy, Kind::kStillRefused, false, true},
                   {Action::kRetry, kGone, Kind::kStillRefused, true, true},
                   {Action::kRetry, kGone, Kind::kStillRefused, false, true},
                   {Action::kRetry, kBusy, Kind::kStillRefused, true, true},
                   {Action::kRetryHeldOff, kNone, Kind::kNone, false, true},
                   {Action::kRetry, kNone, Kind::kReconnected, false, false}}},
        KeeperRow{"LostRetriedAndReconnected",
                  "/dev/fake",
                  true,
                  false,
                  {{Action::kOpen, kNone, Kind::kOpened},
                   {Action::kLose, kNone, Kind::kLost, true, true},
                   // The first failure after a loss is news, whatever came before.
                   {Action::kRetry, kBusy, Kind::kStillRefused, true, true},
                   {Action::kRetry, kNone, Kind::kReconnected, false, false},
                   {Action::kLose, kNone, Kind::kLost, true, true},
                   {Action::kRetry, kBusy, Kind::kStillRefused, true, true}}},
        KeeperRow{"LostWithoutReconnectEnds",
                  "/dev/fake",
                  false,
                  false,
                  {{Action::kOpen, kNone, Kind::kOpened}, {Action::kLose, kNone, Kind::kLost, false, false}}},
        KeeperRow{"PseudoTerminalNumberNeverReopened",
                  "/dev/pts/7",
                  true,
                  false,
                  {{Action::kOpen, kNone, Kind::kOpened}, {Action::kLose, kNone, Kind::kLost, false, false}}},
        KeeperRow{"PseudoTerminalNumberRefusedIsNotRetried",
                  "/dev/pts/../pts/7",
                  true,
                  false,
                  {{Action::kOpen, kBusy, Kind::kRefused, false},
                   {Action::kStartRetrying, kNone, Kind::kNone, false, false}}},
        KeeperRow{"NetworkLineConnectsLater",
                  "socket://fake:1",
                  true,
                  true,
                  {{Action::kOpen, kNone, Kind::kConnecting},
                   {Action::kConnect, kNone, Kind::kOpened},
                   {Action::kLose, kNone, Kind::kLost, true, true},
                   // Reopening connects in the background too: the outcome comes later.
                   {Action::kRetry, kNone, Kind::kNone, false, true},
                   {Action::kRetry, kNone, Kind::kNone, false, true},
                   {Action::kConnect, kNone, Kind::kReconnected, false, false}}},
        KeeperRow{"NetworkLineThatNeverConnects",
                  "socket://fake:1",
                  true,
                  true,
                  {{Action::kOpen, kNone, Kind::kConnecting},
                   {Action::kFailConnect, kGone, Kind::kRefused, true, true},
                   {Action::kRetry, kNone, Kind::kNone, false, true},
                   {Action::kFailConnect, kGone, Kind::kStillRefused, false, true},
                   {Action::kRetry, kNone, Kind::kNone, false, true},
                   {Action::kFailConnect, kBusy, Kind::kStillRefused, true, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever stood in the way reaches the program as it was found.
TEST(KeeperRefusal, EveryKindPassesThroughWithItsFacts)
{
    using RefusalKind = LineRefusal::Kind;
    // Settings refusals are left out, because they do not come from the line; the next test covers
    // them.
    for (const RefusalKind kind :
         {RefusalKind::kCannotOpen, RefusalKind::kNotSerialDevice, RefusalKind::kMultiplexer,
          RefusalKind::kNotSerialLine, RefusalKind::kPseudoTerminalNearEnd, RefusalKind::kNoPermission,
          RefusalKind::kLockHeld, RefusalKind::kLockLeft, RefusalKind::kLockUnreadable, RefusalKind::kBusy,
          RefusalKind::kNetwork}) {
        // A new port and keeper for each kind, so no remembered refusal carries over.
        FakePort fake("/dev/fake");
        LineKeeper keeper(fake.port, [&] { fake.port.setPortOpen(true); });
        // The device, the text and the details of the lock's holder are filled in, so the
        // comparison does not rest on the kind alone.
        fake.script.next_refusal = LineRefusal{kind, "/dev/fake", "why", {"/var/lock/LCK..fake", 9, "p", "u", false}};
        const LineOutcome outcome = keeper.Open();
        EXPECT_EQ(outcome.kind, Kind::kRefused);
        EXPECT_EQ(outcome.refusal, fake.script.next_refusal) << static_cast<int>(kind);
    }
}

// A malformed setting is no refusal to retry: start-up hears of it.
TEST(KeeperRefusal, AnErrorOtherThanAnUnavailableDeviceIsThrown)
{
    FakePort fake("/dev/fake");
    // Throws on the malformed setting before any opening, so the error is not a refusal from the
    // line.
    LineKeeper keeper(fake.port, [&] { fake.port.setSettings("fast"); });
    keeper.SetReconnect(true);
    // The first opening lets the error through to its caller, even with reconnecting on.
    EXPECT_THROW(keeper.Open(), NumberedError);
    // A retry meets the same error but returns it as an outcome, marked kSettingsRefused, instead
    // of throwing.
    const LineOutcome retried = keeper.Retry();
    EXPECT_EQ(retried.kind, Kind::kStillRefused);
    EXPECT_EQ(retried.refusal.kind, LineRefusal::Kind::kSettingsRefused);
}

}  // namespace
}  // namespace telk
