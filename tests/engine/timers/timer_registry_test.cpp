/*
 * Checks 定时器's naming, grouping and cancellation on a manual loop whose clock moves only when
 * advanced. Scheduling a name that is already live gives the new timer the smallest free numeric
 * suffix (A0, A1, …) and appends it to TimeAll under the base name, while each suffixed name also
 * gets a list of its own. cancelTimerGroup walks a name's list in order, timerContainer holds the
 * live timers, and a one-shot that fires takes its group with it. Counter tallies runs per label
 * so each timer's firings can be told apart.
 */
#include "engine/timers/timer_registry.h"
#include "platform/dispatch/main_loop.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace veloran;
using dispatch::mainQueue;
using dispatch::ManualLoop;
using dispatch::seconds;
using Names = std::vector<std::string>;

namespace {
// Maps a label to how often its action ran; the action captures this, so the Counter must outlive
// any timer that can still fire.
struct Counter {
    std::map<std::string, int> runs;
    定时器::Action count(const std::string& label)
    {
        return [this, label] { ++runs[label]; };
    }
};
} // namespace

TEST(TimerRegistry, SuffixNamingAndGroups)
{
    ManualLoop loop;
    定时器 timers;
    Counter c;
    for (const char* label : {"first", "second", "third"})
        timers.scheduleAfterInterval("A", mainQueue(), true, c.count(label), 10);
    // The base name lists the group in order of creation; A0 and A1 each start a list holding only
    // themselves.
    EXPECT_EQ(timers.TimeAll["A"], (Names{"A", "A0", "A1"}));
    EXPECT_EQ(timers.TimeAll["A0"], (Names{"A0"}));
    EXPECT_EQ(timers.TimeAll["A1"], (Names{"A1"}));

    timers.cancelTimerGroup("A0");
    EXPECT_FALSE(timers.isLive("A0"));
    timers.scheduleAfterInterval("A", mainQueue(), true, c.count("fourth"), 10);
    EXPECT_EQ(timers.TimeAll["A"], (Names{"A", "A0", "A1", "A0"})) << "the smallest free suffix is reused";

    // A name ending in digits is suffixed the same way.
    timers.scheduleAfterInterval("B1", mainQueue(), true, c.count("b"), 10);
    timers.scheduleAfterInterval("B1", mainQueue(), true, c.count("b"), 10);
    // Digits already at the end do not matter: with B1 taken, the next is B10, the suffix 0
    // appended.
    EXPECT_TRUE(timers.isLive("B10"));

    // With a 10-second interval, 10.5 s lets each live timer fire once: first, third and fourth,
    // but not the cancelled second.
    loop.advance(seconds(10.5));
    EXPECT_EQ(c.runs["first"], 1);
    EXPECT_EQ(c.runs["second"], 0) << "A0 was cancelled";
    EXPECT_EQ(c.runs["fourth"], 1);

    // Cancelling A reaches A1 and the reused A0 through A's list, so nothing fires over the next
    // 30 s.
    timers.cancelTimerGroup("A");
    for (const char* n : {"A", "A0", "A1"})
        EXPECT_FALSE(timers.isLive(n)) << n;
    loop.advance(seconds(30));
    EXPECT_EQ(c.runs["first"], 1);
    EXPECT_EQ(c.runs["third"], 1);
}

TEST(TimerRegistry, GroupCancelStopsAtTheFirstGoneTimer)
{
    ManualLoop loop;
    定时器 timers;
    Counter c;
    timers.scheduleAfterInterval("A", mainQueue(), true, c.count("A"), 5);
    timers.scheduleAfterInterval("A", mainQueue(), true, c.count("A0"), 5);
    timers.scheduleAfterInterval("A", mainQueue(), true, c.count("A1"), 5);
    timers.cancelTimerGroup("A0");
    // A's list is [A, A0, A1]; the walk stops at A0, already cancelled, so A1 is left running.
    timers.cancelTimerGroup("A");
    EXPECT_FALSE(timers.isLive("A"));
    EXPECT_TRUE(timers.isLive("A1"));
    loop.advance(seconds(10.5));
    // An interval of 5 within 10.5 s gives runs at 5 and 10.
    EXPECT_EQ(c.runs["A1"], 2) << "A1 keeps firing";

    // A afresh: its entry is [A] again, and A1 is no longer reached through it.
    timers.scheduleAfterInterval("A", mainQueue(), true, c.count("A-new"), 5);
    EXPECT_EQ(timers.TimeAll["A"], (Names{"A"}));
    timers.cancelTimerGroup("A");
    EXPECT_TRUE(timers.isLive("A1"));
    timers.cancelTimerGroup("A1");
    timers.cancelTimerGroup("A1"); // twice does nothing
    timers.cancelTimerGroup("never");
    // Repeated and unknown cancels do nothing, and no timer is left live.
    EXPECT_TRUE(timers.timerContainer.empty());
}

TEST(TimerRegistry, OneShotTimers)
{
    ManualLoop loop;
    定时器 timers;
    Counter c;
    // A fires while A0 waits: the group goes, A0 never runs.
    timers.scheduleAfterInterval("A", mainQueue(), false, c.count("A"), 1);
    timers.scheduleAfterInterval("A", mainQueue(), false, c.count("A0"), 3);
    // A fires at 1 s; A0, due at 3 s, goes with A's group and never runs.
    loop.advance(seconds(5));
    EXPECT_EQ(c.runs["A"], 1);
    EXPECT_EQ(c.runs["A0"], 0);
    EXPECT_TRUE(timers.timerContainer.empty());

    // An action that asks for its own name gets a suffixed timer, cancelled with it.
    timers.scheduleAfterInterval(
        "S", mainQueue(), false,
        [&] {
            ++c.runs["S"];
            // S is still live while its own action runs, so this timer is named S0 and joins S's
            // group.
            timers.scheduleAfterInterval("S", mainQueue(), false, c.count("S0"), 1);
            EXPECT_TRUE(timers.isLive("S0"));
        },
        1);
    loop.advance(seconds(5));
    EXPECT_EQ(c.runs["S"], 1);
    // The finished one-shot S takes its group, so S0 is gone before its 1 s is up.
    EXPECT_EQ(c.runs["S0"], 0);
    EXPECT_TRUE(timers.timerContainer.empty());
}

TEST(TimerRegistry, NowAndAfterIntervalAndAbsentName)
{
    ManualLoop loop;
    定时器 timers;
    const auto start = dispatch::now();
    std::vector<double> now, after;
    auto at = [&](std::vector<double>& into) {
        return [&] { into.push_back(std::chrono::duration<double>(dispatch::now() - start).count()); };
    };
    // scheduleNow runs at time 0 and then every 160 s while repeating.
    timers.scheduleNow("后台任务", mainQueue(), true, at(now), 160);
    timers.scheduleAfterInterval("Self", mainQueue(), true, at(after), 3);
    timers.scheduleNow(
        std::nullopt, mainQueue(), true, [] { FAIL() << "no timer without a name"; }, 1);
    EXPECT_TRUE(now.empty()) << "not before the caller's own work returns";
    loop.advance(seconds(320.5));
    EXPECT_EQ(now, (std::vector<double>{0, 160, 320}));
    // An interval of 3 over 320.5 s gives floor(320.5 / 3) = 106 runs, the first at 3 s.
    EXPECT_EQ(after.size(), 106u);
    EXPECT_EQ(after.front(), 3);

    // Cancel-then-schedule always gives the plain name.
    for (int i = 0; i < 3; ++i) {
        timers.cancelTimerGroup("后台任务");
        timers.scheduleNow(
            "后台任务", mainQueue(), true, [] {}, 160);
        EXPECT_EQ(timers.TimeAll["后台任务"], (Names{"后台任务"}));
    }
}

TEST(TimerRegistry, ScheduleFromAnotherThreadWhileTheMainThreadUsesIt)
{
    ManualLoop loop;
    定时器 timers;
    int fired = 0;
    // The worker adds 200 one-shots under one name while the main thread schedules and cancels W
    // on the same registry at the same time.
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i)
            timers.scheduleAfterInterval(
                "壁纸", mainQueue(), false, [&] { ++fired; }, 0.1);
    });
    for (int i = 0; i < 200; ++i) {
        timers.scheduleAfterInterval(
            "W", mainQueue(), true, [] {}, 12);
        timers.cancelTimerGroup("W");
    }
    worker.join();
    // All 200 one-shots are due at 0.1 s and run here on the main queue, so fired is only touched
    // by the main thread.
    loop.advance(seconds(1));
    EXPECT_EQ(fired, 1) << "the first one-shot cancels the whole group";
    EXPECT_TRUE(timers.timerContainer.empty());
}

TEST(TimerRegistry, GoneEntriesDoNotPileUp)
{
    ManualLoop loop;
    定时器 timers;
    for (int i = 0; i < 5000; ++i) {
        // 5000 distinct names, each paired with a one-shot under name + "add" that fires at 2 s
        // and removes its own group before name's group is cancelled.
        const std::string name = "https://tiles/" + std::to_string(i) + ".pngAK";
        timers.scheduleAfterInterval(
            name, mainQueue(), true, [] {}, 12);
        timers.scheduleAfterInterval(
            name + "add", mainQueue(), false, [] {}, 2);
        loop.advance(seconds(2.5));
        timers.cancelTimerGroup(name);
    }
    EXPECT_TRUE(timers.timerContainer.empty());
    // Fewer than 200 TimeAll entries after 10000 schedules shows that most emptied group entries
    // are dropped.
    EXPECT_LT(timers.TimeAll.size(), 200u);
}

TEST(TimerRegistry, SharedInstance)
{
    // Two calls return the same object.
    EXPECT_EQ(&timerRegistry(), &timerRegistry());
}
