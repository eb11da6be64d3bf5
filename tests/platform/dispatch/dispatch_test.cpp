/*
 * Tests the dispatch layer: the main queue, the global pool, serial queues, timer sources and the
 * clock. Most tests keep a ManualLoop alive, which runs main-queue work only when turned. Under
 * it, now() moves only through advance and sleepFor, as the exact tick times show. The two tests
 * marked "Real clock" use real time instead and wait by polling with a bounded number of sleeps.
 */
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace veloran::dispatch;
using namespace std::chrono_literals;

TEST(MainQueue, RunsBlocksInOrderOnTheMainThread)
{
    ManualLoop loop;
    std::vector<int> order;
    for (int i = 0; i < 5; ++i)
        mainQueue().async([&, i] {
            EXPECT_TRUE(isMainThread());
            order.push_back(i);
        });
    // The other thread is joined before the loop turns, so its block is queued after the five
    // earlier ones and must run last.
    std::thread([&] { mainQueue().async([&] { order.push_back(5); }); }).join();
    EXPECT_TRUE(order.empty()) << "nothing runs until the loop turns";
    // runUntilIdle runs all six blocks on this thread, in the order they were queued.
    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(GlobalQueue, RunsOffTheMainThreadAndHandsBack)
{
    ManualLoop loop;
    std::atomic<bool> offMain{false};
    bool back = false;
    // The pool block sets offMain, then posts back to the main queue. back becomes true only once
    // the loop runs that posted block.
    globalQueue().async([&] {
        offMain = !isMainThread();
        mainQueue().async([&] { back = true; });
    });
    // runUntilIdle must return only after both the pool block and the block it posted have run, as
    // both checks need.
    loop.runUntilIdle();
    EXPECT_TRUE(offMain);
    EXPECT_TRUE(back);
}

TEST(GlobalQueue, ConcurrentPerformRunsEachIterationOnceEvenWithThePoolBusy)
{
    ManualLoop loop;
    // Two rounds: first with an idle pool, then with 256 blocks each holding a pool thread until
    // release is set.
    for (bool poolBusy : {false, true}) {
        // Every pool thread held: the caller has to do all the work itself.
        std::atomic<bool> release{!poolBusy};
        if (poolBusy)
            for (int i = 0; i < 256; ++i)
                globalQueue().async([&] {
                    while (!release)
                        std::this_thread::sleep_for(1ms);
                });
        // Every counter must end at exactly 1: no iteration skipped and none run twice.
        std::vector<std::atomic<int>> runs(100);
        concurrentPerform(runs.size(), [&](size_t i) { ++runs[i]; });
        // Release happens only after concurrentPerform returns, so in the busy round the call must
        // not have waited for a pool thread.
        release = true;
        for (size_t i = 0; i < runs.size(); ++i)
            EXPECT_EQ(runs[i], 1) << i;
        // Turning the loop lets the released blocks finish before the next round or the end of the
        // test.
        loop.runUntilIdle();
    }
    // With zero iterations the body must never be called.
    concurrentPerform(0, [](size_t) { FAIL(); });
}

TEST(SerialQueue, KeepsCallOrder)
{
    ManualLoop loop;
    auto serial = makeSerialQueue();
    std::vector<int> order;
    std::mutex m;
    for (int i = 0; i < 200; ++i)
        serial->async([&, i] {
            // The serial queue runs blocks off this thread, so the vector is guarded. The order
            // check then shows the blocks ran one at a time in submission order.
            std::lock_guard lock(m);
            order.push_back(i);
        });
    loop.runUntilIdle();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(TimerSource, RepeatsOnTheVirtualClock)
{
    ManualLoop loop;
    const TimePoint start = now();
    std::vector<double> ticks;
    auto source = TimerSource::create(mainQueue());
    source->setEventHandler([&] { ticks.push_back(std::chrono::duration<double>(now() - start).count()); });
    // First due at start + 12 s and repeating every 12 s. The source is still suspended, so
    // nothing fires before resume.
    source->setTimer(start + seconds(12), seconds(12), 1ms);
    loop.advance(seconds(11.9));
    EXPECT_TRUE(ticks.empty()) << "suspended or not yet due";
    source->resume();
    // Advancing to 12.1 s gives one tick that reads exactly 12, so the handler sees virtual time
    // at the due moment.
    loop.advance(seconds(0.2));
    EXPECT_EQ(ticks, (std::vector<double>{12}));
    // Advancing to 36.1 s adds the ticks at 24 and 36.
    loop.advance(seconds(24));
    EXPECT_EQ(ticks, (std::vector<double>{12, 24, 36}));
}

TEST(TimerSource, CancelledSourceNeverRunsEvenWhenDue)
{
    ManualLoop loop;
    int runs = 0;
    auto source = TimerSource::create(mainQueue());
    source->setEventHandler([&] { ++runs; });
    // The timer is due at once and resumed, then cancelled from another thread before the loop
    // turns. Without the cancel, advancing 5 s would give about six runs.
    source->setTimer(now(), seconds(1), 1ms);
    source->resume();
    // Due now: the event is queued at the next turn, then cancelled before it runs.
    std::thread([&] { source->cancel(); }).join();
    loop.advance(seconds(5));
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(source->isCancelled());
}

TEST(TimerSource, EventDueBeforeCancelInsideAnEarlierBlockDoesNotRun)
{
    ManualLoop loop;
    int runs = 0;
    auto source = TimerSource::create(mainQueue());
    source->setEventHandler([&] { ++runs; });
    source->setTimer(now() + seconds(1), seconds(1), 1ms);
    source->resume();
    // A block queued ahead of the timer's event cancels it.
    loop.advance(seconds(0.5));
    // The timer is due at 1 s. Without this block, advancing to 3.5 s would run the handler at 1,
    // 2 and 3 s.
    mainQueue().async([&] { source->cancel(); });
    loop.advance(seconds(3));
    EXPECT_EQ(runs, 0);
}

TEST(TimerSource, HandlerNeverOverlapsItselfOnAConcurrentQueue)
{
    // Real clock: events come every 5 ms while each run takes 30 ms on the
    // global pool, which has threads to spare for a second run.
    struct Counts {
        // inside counts runs in progress, most is the highest value inside ever reached, and runs
        // counts finished runs.
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
        std::atomic<int> runs{0};
    };
    auto counts = std::make_shared<Counts>(); // a late run may outlast the test
    auto source = TimerSource::create(globalQueue());
    source->setEventHandler([counts] {
        const int current = ++counts->inside;
        int seen = counts->most.load();
        // This raises most to current only when current is larger. On failure
        // compare_exchange_weak reloads seen, so the loop ends once most is at least current.
        while (current > seen && !counts->most.compare_exchange_weak(seen, current)) {
        }
        std::this_thread::sleep_for(30ms);
        --counts->inside;
        ++counts->runs;
    });
    source->setTimer(now(), 5ms, 1ms);
    source->resume();
    // Waits at most 400 × 5 ms = 2 s of real time for three runs.
    for (int i = 0; i < 400 && counts->runs < 3; ++i)
        std::this_thread::sleep_for(5ms);
    source->cancel();
    EXPECT_GE(counts->runs, 3) << "events during a run are not lost";
    // A most of 1 means no two runs were ever inside the handler at the same time.
    EXPECT_EQ(counts->most, 1);
}

TEST(TimerSource, ADueEventIsQueuedBeforeWorkQueuedAfterIt)
{
    // Real clock: "fire now" takes its place on the queue when armed, not
    // whenever the timer thread next wakes.
    auto serial = makeSerialQueue();
    auto order = std::make_shared<std::vector<int>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::shared_ptr<TimerSource>> sources; // a dropped source never fires
    for (int round = 0; round < 50; ++round) {
        // Each round arms a timer that is already due, then queues a plain block. The event must
        // land on the serial queue before that block.
        auto source = sources.emplace_back(TimerSource::create(*serial));
        source->setEventHandler([order] { order->push_back(1); });
        source->setTimer(now(), Duration::zero(), 0ms);
        source->resume();
        serial->async([order] { order->push_back(2); });
    }
    serial->async([done] { *done = true; });
    for (int i = 0; i < 400 && !*done; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(*done);
    ASSERT_EQ(order->size(), 100u);
    for (size_t i = 0; i < order->size(); ++i)
        EXPECT_EQ((*order)[i], i % 2 ? 2 : 1) << i;
}

TEST(Clock, SleepMovesVirtualTimeWithoutRunningTimers)
{
    ManualLoop loop;
    int runs = 0;
    auto source = TimerSource::create(mainQueue());
    source->setEventHandler([&] { ++runs; });
    const TimePoint start = now();
    // Due at +2 s with a 100 s interval, so no second deadline falls within the 16 s slept.
    source->setTimer(start + seconds(2), seconds(100), 1ms);
    source->resume();
    // sleepFor moves the clock by exactly 16 s but does not run the overdue event.
    sleepFor(seconds(16));
    EXPECT_EQ(now() - start, seconds(16));
    EXPECT_EQ(runs, 0) << "a blocked thread runs nothing";
    loop.runUntilIdle();
    // Only the 2 s deadline has passed, so exactly one run follows the turn.
    EXPECT_EQ(runs, 1) << "the overdue event comes once the loop turns";
}

TEST(ManualLoop, RunUntilWaitsForRealWork)
{
    ManualLoop loop;
    bool done = false;
    std::thread worker([&] {
        std::this_thread::sleep_for(20ms);
        mainQueue().async([&] { done = true; });
    });
    // runUntil must keep turning until the predicate holds, here about 20 ms of real time later,
    // and return true before its 5 s limit.
    EXPECT_TRUE(loop.runUntil([&] { return done; }, 5s));
    worker.join();
}
