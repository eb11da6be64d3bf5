/*
 * Exercises the analytics module, which appends events as one JSON object per line to a spool file
 * under the test library. Events count only after the first start and only with the analytics
 * service enabled; they never carry the application secret, and the spool stays bounded. A crash
 * helper process leaves a signal report that a later start moves into the spool. A configured
 * endpoint receives spooled lines with the secret as a header, and the spool is emptied only after
 * a successful send. Asynchronous work is driven through a manual loop that polls the spool until
 * the expected lines appear.
 */
#include "platform/analytics/analytics.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/files.h"
#include "tests/support/fake_image_service.h"
#include "tests/support/temp_library.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <set>
#include <sstream>

extern char** environ;

namespace {

using namespace veloran;
using namespace std::chrono_literals;
using test::FakeImageService;

std::vector<nlohmann::json> spoolLines()
{
    std::vector<nlohmann::json> lines;
    // A missing spool reads as no lines; each line must parse as one JSON object.
    std::istringstream in(foundation::readFile(analytics::spoolPath()).value_or(""));
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

class AnalyticsTest : public ::testing::Test {
protected:
    // Clears the endpoint and secret variables so that one test's settings do not reach the next.
    void TearDown() override
    {
        ::unsetenv("VELORAN_ANALYTICS_URL");
        ::unsetenv("VELORAN_ANALYTICS_SECRET");
    }

    test::TempLibrary library;
    dispatch::ManualLoop loop;
};

TEST_F(AnalyticsTest, EventsLandInTheSpoolWithoutTheSecret)
{
    analytics::event("before start"); // dropped
    analytics::start("b1946ac9-2f8e-4f5b-9a3c-0d6e1f2a3b4c", {analytics::Service::analytics});
    analytics::start("another", {}); // only the first start counts
    analytics::event("开始下载");
    // An event from another queue must land too, and names are compared as a set because the two
    // writes may arrive in either order.
    dispatch::globalQueue().async([] { analytics::event("完成渲染"); });
    ASSERT_TRUE(loop.runUntil([] { return spoolLines().size() == 2; }));

    std::set<std::string> names;
    for (const auto& line : spoolLines()) {
        EXPECT_EQ(line.at("type"), "event");
        EXPECT_FALSE(line.at("time").get<std::string>().empty());
        names.insert(line.at("name").get<std::string>());
    }
    EXPECT_EQ(names, (std::set<std::string>{"开始下载", "完成渲染"}));
    std::string spool = *foundation::readFile(analytics::spoolPath());
    // The secret passed to start must not appear anywhere in the spool text.
    EXPECT_EQ(spool.find("b1946ac9"), std::string::npos);
    EXPECT_EQ(analytics::spoolPath().rfind(library.library() + "/", 0), 0u) << "under the Library folder";
}

TEST_F(AnalyticsTest, SpoolStaysBoundedKeepingTheNewest)
{
    analytics::start("secret", {analytics::Service::analytics});
    const std::string padding(1000, 'x');
    // Each event carries about 1,000 bytes of name plus its JSON fields, so 300 of them exceed the
    // 262,144-byte (256 KiB) bound and force the oldest lines out.
    for (int i = 0; i < 300; ++i)
        analytics::event(padding + std::to_string(i));
    analytics::event("last");
    ASSERT_TRUE(loop.runUntil([] {
        auto lines = spoolLines();
        return !lines.empty() && lines.back().at("name") == "last";
    }));
    EXPECT_LE(foundation::readFile(analytics::spoolPath())->size(), 256u << 10);
    auto lines = spoolLines();
    // Trimming must keep a large share rather than just the last line, and the newest padded event
    // sits right before "last".
    EXPECT_GT(lines.size(), 100u);
    EXPECT_EQ(lines[lines.size() - 2].at("name"), padding + "299");
}

TEST_F(AnalyticsTest, WithoutAnalyticsServiceEventsAreDropped)
{
    analytics::start("secret", {analytics::Service::crashReports});
    analytics::event("显示窗口");
    loop.runUntilIdle();
    // A predicate that never holds just runs the loop for 100 ms, giving any delayed write time to
    // show up.
    loop.runUntil([] { return false; }, 100ms);
    EXPECT_TRUE(spoolLines().empty());
}

TEST_F(AnalyticsTest, ACrashLeavesAReportThatTheNextStartPicksUp)
{
    for (const char* how : {"segv", "abort"}) {
        SCOPED_TRACE(how);
        pid_t child = 0;
        char* argv[] = {const_cast<char*>(CRASH_HELPER), const_cast<char*>(how), nullptr};
        // The helper gets this process's environment, so its report lands under the same library
        // the test reads from.
        ASSERT_EQ(::posix_spawn(&child, CRASH_HELPER, nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Either a signal ended the helper or it exited with a failure code; a clean exit would
        // mean the crash was never reached.
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the helper crashed";
        if (WIFSIGNALED(status)) {
            // The crash handling must pass the original signal on rather than end the process with
            // another one.
            EXPECT_EQ(WTERMSIG(status), std::string(how) == "segv" ? SIGSEGV : SIGABRT) << "the signal went on";
        }
        std::string report = foundation::readFile(library.path("Analytics/crash-report.txt")).value_or("");
        int signal = std::string(how) == "segv" ? SIGSEGV : SIGABRT;
        // The report begins with a line naming the signal number, for example "signal 11" for
        // SIGSEGV on Linux.
        EXPECT_EQ(report.rfind("signal " + std::to_string(signal) + "\n", 0), 0u) << report;
        EXPECT_NE(report.find("analytics_crash_helper"), std::string::npos) << "a backtrace follows";
    }

    // Starting with crash reports enabled picks up the report left by the last helper run.
    analytics::start("secret", {analytics::Service::analytics, analytics::Service::crashReports});
    // The report joins the spool before its file goes, so wait for both.
    const std::string previous = library.path("Analytics/crash-report.previous.txt");
    ASSERT_TRUE(loop.runUntil([&] { return !spoolLines().empty() && !foundation::fileExists(previous); }))
        << "picked up and removed";
    auto lines = spoolLines();
    // The abort run wrote over the segv report, so a single crash line remains, and it names
    // SIGABRT.
    ASSERT_EQ(lines.size(), 1u) << "the second report replaced the first";
    EXPECT_EQ(lines[0].at("type"), "crash");
    EXPECT_EQ(lines[0].at("report").get<std::string>().rfind("signal " + std::to_string(SIGABRT), 0), 0u);
    EXPECT_FALSE(foundation::fileExists(library.path("Analytics/crash-report.txt"))) << "picked up once";
}

TEST_F(AnalyticsTest, TheSpoolGoesOnlyToTheConfiguredEndpoint)
{
    FakeImageService endpoint;
    ::setenv("VELORAN_ANALYTICS_URL", (endpoint.baseURL() + "/collect").c_str(), 1);
    analytics::start("b1946ac9-2f8e-4f5b-9a3c-0d6e1f2a3b4c", {analytics::Service::analytics});
    analytics::event("显示窗口");
    ASSERT_TRUE(loop.runUntil([&] { return endpoint.requestCount("/collect") >= 1; }));
    // A successful post removes the sent lines from the spool.
    ASSERT_TRUE(loop.runUntil([] { return spoolLines().empty(); })) << "emptied once sent";
    auto sent = endpoint.requests("/collect");
    EXPECT_EQ(sent[0].method, "POST");
    // The secret travels only in the request header, never in the spooled body.
    EXPECT_EQ(sent[0].header("App-Secret"), "b1946ac9-2f8e-4f5b-9a3c-0d6e1f2a3b4c");
    EXPECT_EQ(nlohmann::json::parse(sent[0].body).at("name"), "显示窗口");

    // A failing endpoint keeps the lines for later.
    endpoint.setFault("/collect", FakeImageService::Fault::respond(503, ""));
    analytics::event("离线状态");
    ASSERT_TRUE(loop.runUntil([&] { return endpoint.requestCount("/collect") >= 2; }));
    // Extra time after the second request lets a wrongful removal of the unsent line show up.
    loop.runUntil([] { return false; }, 200ms);
    ASSERT_EQ(spoolLines().size(), 1u);
    EXPECT_EQ(spoolLines()[0].at("name"), "离线状态");
}

TEST_F(AnalyticsTest, SecretSetting)
{
    ::unsetenv("VELORAN_ANALYTICS_SECRET");
    // 36 characters is the textual GUID form: 32 hex digits and four hyphens.
    EXPECT_EQ(analytics::applicationSecret().size(), 36u) << "a GUID by default";
    ::setenv("VELORAN_ANALYTICS_SECRET", "mine", 1);
    EXPECT_EQ(analytics::applicationSecret(), "mine");
}

} // namespace
