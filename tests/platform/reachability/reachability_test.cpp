/*
 * Tests Reachability with a FakeNetwork probe whose answer the test sets and whose calls are
 * counted. The probe runs on a serial queue every 5 seconds. A ManualLoop advances virtual time,
 * and the handlers record "reachable" or "unreachable" on the main thread. The tests check the
 * report at start, reports on change only, silence after stop or destruction, rejected host names,
 * the real resolver and route probe, and the probe host read from the environment.
 */
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/net/reachability.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace veloran::net {
namespace {

using dispatch::seconds;

// A probe whose answer the test sets; counts the probes.
struct FakeNetwork {
    // Atomic because the probe runs on the probe queue while the test reads and sets these on the
    // main thread.
    std::atomic<bool> up{false};
    std::atomic<int> probes{0};
    std::string lastHost;

    Reachability::Options options()
    {
        Reachability::Options o;
        // Records the host and counts the call before answering with the current state.
        o.probe = [this](const std::string& host) {
            lastHost = host;
            ++probes;
            return up.load();
        };
        o.interval = seconds(5);
        o.probeQueue = dispatch::makeSerialQueue();
        return o;
    }
};

// Keeps what is queued until the test runs it.
struct HeldQueue : dispatch::Queue {
    void async(dispatch::Block block) override { blocks.push_back(std::move(block)); }
    // Blocks are moved out before running, so blocks queued during the run wait for the next call.
    void runAll()
    {
        auto now = std::move(blocks);
        blocks.clear();
        for (auto& block : now)
            block();
    }
    std::vector<dispatch::Block> blocks;
};

class ReachabilityTest : public ::testing::Test {
protected:
    // create returns null for a host it rejects, so handlers are set only on a monitor that was
    // made.
    std::unique_ptr<Reachability> monitor(const std::string& host = "example.org")
    {
        auto m = Reachability::create(host, network.options());
        if (m) {
            m->setReachableHandler([this](Reachability&) {
                EXPECT_TRUE(dispatch::isMainThread());
                reports.push_back("reachable");
            });
            m->setUnreachableHandler([this](Reachability&) {
                EXPECT_TRUE(dispatch::isMainThread());
                reports.push_back("unreachable");
            });
        }
        return m;
    }

    dispatch::ManualLoop loop;
    FakeNetwork network;
    std::vector<std::string> reports;
};

TEST_F(ReachabilityTest, ReportsTheStateAtStartThenEachChange)
{
    auto m = monitor();
    ASSERT_TRUE(m);
    loop.runUntilIdle();
    EXPECT_TRUE(reports.empty()) << "nothing before start";

    ASSERT_TRUE(m->start());
    // A second start on a running monitor returns false.
    EXPECT_FALSE(m->start());
    loop.runUntilIdle();
    EXPECT_EQ(reports, (std::vector<std::string>{"unreachable"}));
    EXPECT_EQ(network.lastHost, "example.org");

    // The probes fall at start, at 5 s and at 10 s.
    loop.advance(seconds(12)); // two more probes, no change
    EXPECT_EQ(network.probes, 3);
    EXPECT_EQ(reports.size(), 1u);

    network.up = true;
    // Each 5 s step flips the answer, so each of the three probes adds one report.
    loop.advance(seconds(5));
    network.up = false;
    loop.advance(seconds(5));
    network.up = true;
    loop.advance(seconds(5));
    EXPECT_EQ(reports, (std::vector<std::string>{"unreachable", "reachable", "unreachable", "reachable"}));
}

TEST_F(ReachabilityTest, AReachableStartIsReportedToo)
{
    network.up = true;
    auto m = monitor();
    ASSERT_TRUE(m->start());
    loop.runUntilIdle();
    EXPECT_EQ(reports, (std::vector<std::string>{"reachable"}));
}

TEST_F(ReachabilityTest, StoppedOrDestroyedMonitorsReportNothingMore)
{
    auto m = monitor();
    ASSERT_TRUE(m->start());
    loop.runUntilIdle();
    m->stop();
    network.up = true;
    // After stop no probe runs at all, even across four intervals with the network up.
    loop.advance(seconds(20));
    EXPECT_EQ(reports, (std::vector<std::string>{"unreachable"}));
    EXPECT_EQ(network.probes, 1);

    // A report already on its way to the main queue when the monitor goes is
    // dropped.
    auto held = std::make_shared<HeldQueue>();
    auto options = network.options();
    options.probeQueue = held;
    auto other = Reachability::create("example.org", options);
    other->setUnreachableHandler([&](Reachability&) { reports.push_back("late"); });
    ASSERT_TRUE(other->start());
    // The first probe waits in the held queue and has not run yet.
    loop.runUntilIdle(); // the first probe is due: it waits in the queue
    ASSERT_EQ(held->blocks.size(), 1u);
    held->runAll();
    // The probe count is shared by both monitors: one probe from the stopped monitor plus this
    // one.
    EXPECT_EQ(network.probes, 2);
    // The monitor is destroyed after its probe ran but before the main loop delivers the result,
    // so "late" must never appear.
    other.reset();
    loop.runUntilIdle();
    EXPECT_EQ(reports, (std::vector<std::string>{"unreachable"}));
}

TEST_F(ReachabilityTest, UnusableHostNamesMakeNoMonitor)
{
    // Rejected: an empty name, a space, a tab and 300 characters.
    for (const std::string& host :
         {std::string(), std::string("two words"), std::string("tab\there"), std::string(300, 'a')})
        EXPECT_FALSE(Reachability::create(host, network.options())) << host;
    // Without options the defaults are used.
    EXPECT_TRUE(Reachability::create("localhost"));
}

TEST(ReachabilityRealTest, ProbesTheRealResolverAndRoutes)
{
    dispatch::ManualLoop loop;
    auto check = [&](const std::string& host) {
        std::optional<bool> state;
        auto m = Reachability::create(host);
        EXPECT_TRUE(m);
        m->setReachableHandler([&](Reachability&) { state = true; });
        m->setUnreachableHandler([&](Reachability&) { state = false; });
        EXPECT_TRUE(m->start());
        loop.runUntilIdle(); // the first probe is due at once
        EXPECT_TRUE(loop.runUntil([&] { return state.has_value(); }));
        return state.value_or(false);
    };
    EXPECT_TRUE(check("localhost"));
    // The .invalid domain is reserved and never resolves.
    EXPECT_FALSE(check("nowhere.invalid"));

    EXPECT_TRUE(probeRoute("127.0.0.1"));
    EXPECT_FALSE(probeRoute("nowhere.invalid"));
}

TEST(ReachabilityHostTest, ProbeHostComesFromTheEnvironment)
{
    ::unsetenv("VELORAN_PROBE_HOST");
    // Unset, the variable leaves a non-empty built-in host.
    EXPECT_FALSE(probeHost().empty());
    ::setenv("VELORAN_PROBE_HOST", "probe.example", 1);
    EXPECT_EQ(probeHost(), "probe.example");
}

} // namespace
} // namespace veloran::net
