// The window's polling timers sharing one wake-up: the order within a tick,
// timers switched off, the ticks that fall due while one handler yields, and
// the watchers of timeout().
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "shared_tick.h"

namespace telk {
namespace {

// Runs a SharedTick in real time under Qt's event loop and reads the outcome as a string: a
// timer's timeout watcher appends its own letter, so a run of ticks becomes text such as "abcabc".
// A test starts its timers, lets QTest::qWaitFor turn the event loop until enough letters have
// arrived, and then compares a prefix, because further ticks may land before the wait returns.
// Most tests share Recorded; the phase and watcher tests build a SharedTick of their own.
constexpr int kIntervalMs = 5;

struct Recorded {
    SharedTick tick{kIntervalMs};
    // Must stay below tick, since the initialisers call tick.Add(). Braces evaluate left to right,
    // so index 0 is the first timer made.
    std::array<TickTimer*, 3> timers{&tick.Add(), &tick.Add(), &tick.Add()};
    std::string order;

    // The watchers capture this, so a Recorded must stay where it was built. They are connected
    // before a test adds its own, and Qt calls direct connections in the order made, so a timer's
    // letter is already written when a test's watcher for it runs.
    Recorded()
    {
        for (std::size_t index = 0; index < timers.size(); ++index) {
            QObject::connect(timers[index], &TickTimer::timeout,
                             [this, index] { order += static_cast<char>('a' + index); });
        }
    }
};

// one_tick holds the letters that a single tick should write with these timers active. It must not
// be empty, or the wait in the test would end at once.
struct OrderCase {
    const char* name;
    std::array<bool, 3> active;
    const char* one_tick;
};

class SharedTickOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SharedTickOrder, RunsTheActiveTimersInTheOrderMade)
{
    Recorded recorded;
    // Started last to first: the order made holds, not the order started.
    for (std::size_t index = recorded.timers.size(); index-- > 0;) {
        if (GetParam().active[index]) recorded.timers[index]->start();
    }
    const std::string one_tick = GetParam().one_tick;
    // Waits for two whole ticks, so that the order is seen to repeat: "ac" needs four letters and
    // is compared with "acac".
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.order.size() >= 2 * one_tick.size(); }, 2000));
    EXPECT_EQ(recorded.order.substr(0, 2 * one_tick.size()), one_tick + one_tick);
    for (std::size_t index = 0; index < recorded.timers.size(); ++index) {
        EXPECT_EQ(recorded.timers[index]->isActive(), GetParam().active[index]) << index;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SharedTickOrder,
                         ::testing::Values(OrderCase{"All", {true, true, true}, "abc"},
                                           OrderCase{"FirstOff", {false, true, true}, "bc"},
                                           OrderCase{"MiddleOff", {true, false, true}, "ac"},
                                           OrderCase{"LastAlone", {false, false, true}, "c"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SharedTick, TimersStoppedDuringATickDoNotRunInIt)
{
    Recorded recorded;
    // Runs after the recording watcher, so the tick has written 'a' when the third timer is
    // stopped, before its turn in that same tick. The third timer was started like the others, yet
    // 'c' must not appear even once.
    QObject::connect(recorded.timers[0], &TickTimer::timeout, [&] { recorded.timers[2]->stop(); });
    for (TickTimer* timer : recorded.timers) timer->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.order.size() >= 4; }, 2000));
    EXPECT_EQ(recorded.order.substr(0, 4), "abab");
    EXPECT_FALSE(recorded.timers[2]->isActive());
}

TEST(SharedTick, EachTimersHandlerRunsBeforeItsWatchers)
{
    Recorded recorded;
    for (std::size_t index = 0; index < recorded.timers.size(); ++index) {
        // Handlers write capitals and watchers small letters, so the string shows which of the two
        // ran first.
        recorded.timers[index]->SetHandler([&recorded, index] { recorded.order += static_cast<char>('A' + index); });
    }
    // An empty handler takes the 'B' away but leaves the watcher's 'b'. One tick then reads
    // "AabCc", and two make the ten letters awaited.
    recorded.timers[1]->SetHandler({});
    for (TickTimer* timer : recorded.timers) timer->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.order.size() >= 10; }, 2000));
    EXPECT_EQ(recorded.order.substr(0, 10), "AabCcAabCc");
}

TEST(SharedTick, AYieldingHandlerLetsTheOthersRunButNotItself)
{
    // As the transmit tick writes a frame: it switches itself off and yields
    // until it is done; the receive and monitor ticks go on meanwhile.
    Recorded recorded;
    std::string seen_inside;
    bool yielded = false;
    QObject::connect(recorded.timers[0], &TickTimer::timeout, [&] {
        // The first timer keeps ticking after it is started again; without this guard each later
        // tick would yield anew.
        if (yielded) return;
        yielded = true;
        // Stopped before yielding, so that the ticks run inside the wait pass this timer over.
        recorded.timers[0]->stop();
        // This tick's own 'a' is already counted here, so seen_inside begins with the first letter
        // written during the yield.
        const std::size_t before = recorded.order.size();
        const bool ran = QTest::qWaitFor(
            [&] {
                // The outer tick is still inside this handler, so the ticks that fall due are run
                // from the predicate. Four more letters are two ticks of "bc".
                recorded.tick.RunIfDue();
                return recorded.order.size() >= before + 4;
            },
            2000);
        EXPECT_TRUE(ran);
        seen_inside = recorded.order.substr(before);
        recorded.timers[0]->start();
    });
    for (TickTimer* timer : recorded.timers) timer->start();
    // seen_inside is filled only when the yield ends, so this wait spans the inner one and has
    // twice its time limit. The opening 'a' and the first "bc" of the yield already spell "abc" at
    // position 0, which is why the search below starts at 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen_inside.empty() && recorded.order.size() >= 10; }, 4000));
    EXPECT_EQ(seen_inside.substr(0, 4), "bcbc");
    // Back on, the first timer runs again at its place in the next ticks.
    EXPECT_NE(recorded.order.find("abc", 1), std::string::npos) << recorded.order;
}

TEST(SharedTick, ATimerWithALaterPhaseRunsLaterInTheSamePeriod)
{
    constexpr int kPhaseMs = 3;
    SharedTick tick{kIntervalMs};
    TickTimer& first = tick.Add();
    TickTimer& later = tick.Add(kPhaseMs);
    std::string order;
    QElapsedTimer since_first;
    qint64 gap_ms = -1;
    QObject::connect(&first, &TickTimer::timeout, [&] {
        order += 'a';
        since_first.start();
    });
    QObject::connect(&later, &TickTimer::timeout, [&] {
        order += 'b';
        // Keeps the first gap only; -1 means not measured yet. elapsed() gives whole milliseconds,
        // so a gap just short of 3 ms can read as 2, which the bound kPhaseMs - 1 allows.
        if (gap_ms < 0) gap_ms = since_first.elapsed();
    });
    // Started before the first timer, so "abab" must come from the phase and not from the order of
    // starting.
    later.start();
    first.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() >= 4; }, 2000));
    EXPECT_EQ(order.substr(0, 4), "abab");
    // Never early: a load can only make the gap longer.
    EXPECT_GE(gap_ms, kPhaseMs - 1);
}

TEST(SharedTick, RestsAfterAPeriodWithoutWorkAndWakesInOrder)
{
    Recorded recorded;
    recorded.tick.SetRestsWhenIdle(true);
    int work_left = 2;
    recorded.timers[0]->SetHandler([&] {
        // The first run lowers work_left from 2 to 1 and calls Wake(); the second lowers it to 0
        // and does not. Later runs stop at the first test, so the count never goes below zero.
        if (work_left > 0 && --work_left > 0) recorded.tick.Wake();
    });
    for (TickTimer* timer : recorded.timers) timer->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.tick.Resting(); }, 2000));
    const std::string rested = recorded.order;
    const std::uint64_t wake_ups = recorded.tick.WakeUps();
    // Ten intervals with the event loop running: a tick that was not truly at rest would add
    // letters or wake-ups here.
    QTest::qWait(10 * kIntervalMs);
    EXPECT_EQ(recorded.order, rested);
    EXPECT_EQ(recorded.tick.WakeUps(), wake_ups);
    // Resting is not stopping: the timers stay active, so the Wake() below needs no new start().
    for (TickTimer* timer : recorded.timers) EXPECT_TRUE(timer->isActive());

    // The handler has no work left, so this one call must bring a full "abc" and then let the tick
    // rest again.
    recorded.tick.Wake();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.order.size() >= rested.size() + 3; }, 2000));
    EXPECT_EQ(recorded.order.substr(rested.size(), 3), "abc");
    EXPECT_TRUE(QTest::qWaitFor([&] { return recorded.tick.Resting(); }, 2000));
}

// However the watchers left, one connected afterwards hears every tick.
struct DisconnectCase {
    const char* name;
    std::function<void(TickTimer&, const QMetaObject::Connection&)> disconnect;
};

// GoogleTest uses this to print the parameter by its name, as a std::function has no readable
// form.
void PrintTo(const DisconnectCase& row, std::ostream* out) { *out << row.name; }

class SharedTickWatchers : public ::testing::TestWithParam<DisconnectCase> {};

TEST_P(SharedTickWatchers, AWatcherConnectedAfterOthersLeftHearsEveryTick)
{
    SharedTick tick{kIntervalMs};
    TickTimer& timer = tick.Add();
    const QMetaObject::Connection first = QObject::connect(&timer, &TickTimer::timeout, [] {});
    QObject::connect(&timer, &TickTimer::timeout, [] {});
    // Leaves the second watcher connected when only the first connection is cut, and none in the
    // other two cases.
    GetParam().disconnect(timer, first);
    int heard = 0;
    QObject::connect(&timer, &TickTimer::timeout, [&] { ++heard; });
    timer.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard >= 2; }, 2000));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SharedTickWatchers,
    ::testing::Values(
        DisconnectCase{"OneByItsConnection",
                       [](TickTimer&, const QMetaObject::Connection& first) { QObject::disconnect(first); }},
        DisconnectCase{"EverythingAtOnce", [](TickTimer& timer, const QMetaObject::Connection&) { timer.disconnect(); }},
        DisconnectCase{"EveryWatcherOfTheSignal",
                       [](TickTimer& timer, const QMetaObject::Connection&) {
                           // The null receiver and method act as wildcards: every connection of
                           // this one signal goes, whereas timer.disconnect() covers all signals
                           // of the object.
                           QObject::disconnect(&timer, &TickTimer::timeout, nullptr, nullptr);
                       }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace telk
