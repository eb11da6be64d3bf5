/*
 * Tests the workspace layer against real processes. It covers listing running applications as the
 * bundle processes of this session with their identifiers, and how that listing treats replaced
 * programs and forked copies. It also covers detached launches with only the standard streams,
 * activating a running copy instead of starting another, launch failures, and the single-instance
 * claim with hand-over, a hung holder and the built Veloran. Each test owns an AppSandbox, so
 * every bundle lives under its root and every started process is killed and reaped when the test
 * ends. The probe program records its starts and activations there for the assertions.
 */
#include "platform/dispatch/main_loop.h"
#include "platform/foundation/bundle.h"
#include "platform/workspace/launch.h"
#include "platform/workspace/running_apps.h"
#include "platform/workspace/single_instance.h"
#include "tests/platform/apps/app_sandbox.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

using namespace veloran;
using namespace veloran::workspace;
using veloran::test::AppSandbox;
using veloran::test::recordField;

namespace {

// The running applications among the sandbox's bundles.
std::vector<RunningApplication> sandboxApps(const AppSandbox& sandbox)
{
    std::vector<RunningApplication> apps;
    for (auto& app : runningApplications()) {
        // The trailing slash keeps a sibling folder whose name merely starts with the root from
        // matching.
        if (app.bundlePath.starts_with(sandbox.root() + "/"))
            apps.push_back(app);
    }
    return apps;
}

std::string ownLink(const char* path)
{
    char buffer[4096];
    ssize_t n = ::readlink(path, buffer, sizeof buffer);
    // readlink adds no terminating NUL, so only the returned count is used; a failure gives an
    // empty string.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

class AppsTest : public ::testing::Test {
protected:
    AppSandbox sandbox;
    std::string probe = test::probeProgram();
};

} // namespace

TEST_F(AppsTest, ListsThisSessionsBundledProcessesWithTheirIdentifiers)
{
    const std::string r = sandbox.root();
    std::string alpha = AppSandbox::makeBundle(r + "/Alpha.app", "Test.Alpha", probe);
    std::string bare = AppSandbox::makeBundle(r + "/Bare.app", std::nullopt, probe);
    std::filesystem::create_directories(r + "/bin");
    // A plain copy outside any bundle, which checks that processes without a bundle are not
    // listed.
    std::filesystem::copy_file(probe, r + "/bin/Probe");
    std::string elsewhere = AppSandbox::makeBundle(r + "/Elsewhere.app", "Test.Elsewhere", probe);

    auto alphaPid = spawnDetached(alpha);
    auto barePid = spawnDetached(bare);
    auto loosePid = spawnDetached(r + "/bin/Probe"); // not in a bundle
    std::string otherRuntime = r + "/other-run";
    std::filesystem::create_directories(otherRuntime);
    ::setenv("XDG_RUNTIME_DIR", otherRuntime.c_str(), 1); // another session
    // Spawned while the variable points elsewhere, so this process belongs to another session and
    // must not be listed.
    auto elsewherePid = spawnDetached(elsewhere);
    ::setenv("XDG_RUNTIME_DIR", sandbox.runtimeDir().c_str(), 1);
    // The variable is restored first, so the listing below runs in the sandbox's own session.
    ASSERT_TRUE(alphaPid && barePid && loosePid && elsewherePid);

    auto apps = sandboxApps(sandbox);
    // Only Alpha and Bare count: the loose program has no bundle, and Elsewhere runs in another
    // session.
    ASSERT_EQ(apps.size(), 2u);
    // Sorted by path, Alpha.app comes before Bare.app.
    std::sort(apps.begin(), apps.end(), [](auto& a, auto& b) { return a.bundlePath < b.bundlePath; });
    EXPECT_EQ(apps[0].processIdentifier, *alphaPid);
    EXPECT_EQ(apps[0].bundlePath, r + "/Alpha.app");
    EXPECT_EQ(apps[0].executablePath, alpha);
    EXPECT_EQ(apps[0].bundleIdentifier, "Test.Alpha");
    EXPECT_EQ(apps[1].processIdentifier, *barePid);
    EXPECT_EQ(apps[1].bundleIdentifier, std::nullopt);

    auto all = runningApplications();
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                               [](auto& a, auto& b) { return a.processIdentifier < b.processIdentifier; }));
    EXPECT_EQ(runningApplicationsWithIdentifier("Test.Alpha").size(), 1u);
    // Identifier lookup is case-sensitive.
    EXPECT_TRUE(runningApplicationsWithIdentifier("test.alpha").empty());
}

TEST_F(AppsTest, AnApplicationWhoseProgramWasReplacedStillCounts)
{
    std::string executable = AppSandbox::makeBundle(sandbox.root() + "/Rebuilt.app", "Test.Rebuilt", probe);
    auto pid = spawnDetached(executable);
    ASSERT_TRUE(pid);
    // What a rebuild does: the running file loses its name, a new one takes it.
    ASSERT_EQ(::unlink(executable.c_str()), 0);
    // After the unlink the kernel reports the program path with a " (deleted)" mark, yet the
    // listing must still give the original path and bundle.
    auto apps = runningApplicationsWithIdentifier("Test.Rebuilt");
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].executablePath, executable);
    EXPECT_EQ(apps[0].bundlePath, sandbox.root() + "/Rebuilt.app");

    // With a new file at the same path, there is still exactly one running application with the
    // identifier.
    AppSandbox::makeBundle(sandbox.root() + "/Rebuilt.app", "Test.Rebuilt", probe);
    EXPECT_EQ(runningApplicationsWithIdentifier("Test.Rebuilt").size(), 1u);

    // A program whose name really ends in the kernel's mark keeps it.
    std::string odd = AppSandbox::makeBundle(sandbox.root() + "/Odd.app", "Test.Odd", probe, "Probe (deleted)");
    ASSERT_TRUE(spawnDetached(odd));
    apps = runningApplicationsWithIdentifier("Test.Odd");
    ASSERT_EQ(apps.size(), 1u);
    // This name truly ends in " (deleted)", and the full path including it is expected.
    EXPECT_EQ(apps[0].executablePath, odd);
}

TEST_F(AppsTest, AForkedCopyIsPartOfItsApplication)
{
    std::string executable = AppSandbox::makeBundle(sandbox.root() + "/Forking.app", "Test.Forking", probe);
    ::setenv("VELORAN_PROBE_FORK", "1", 1);
    auto pid = spawnDetached(executable);
    ::unsetenv("VELORAN_PROBE_FORK");
    ASSERT_TRUE(pid);
    // Waits until the probe has forked, so the copy exists when the listing runs.
    ASSERT_TRUE(AppSandbox::waitFor([&] { return !sandbox.records("forked").empty(); }));
    auto apps = runningApplicationsWithIdentifier("Test.Forking");
    ASSERT_EQ(apps.size(), 1u);
    // The forked copy shares the program and bundle, yet only the original pid is listed.
    EXPECT_EQ(apps[0].processIdentifier, *pid);
}

TEST_F(AppsTest, LaunchStartsTheProgramDetachedWithOnlyTheStandardStreams)
{
    AppSandbox::makeBundle(sandbox.root() + "/Alpha.app", "Test.Alpha", probe);
    // Opened without O_CLOEXEC, so only the launch itself can keep this descriptor from reaching
    // the started program.
    int leaked = ::open("/dev/null", O_RDONLY); // inheritable on purpose
    ASSERT_GE(leaked, 3);
    ASSERT_TRUE(launchApplication(sandbox.root() + "/Alpha.app"));
    ::close(leaked);

    ASSERT_TRUE(AppSandbox::waitFor([&] { return !sandbox.records("started").empty(); }));
    std::string line = sandbox.records("started").front();
    // A session id different from this process's shows that the program was started in a new
    // session.
    EXPECT_NE(recordField(line, "sid"), std::to_string(::getsid(0))) << line; // a session of its own
    EXPECT_EQ(recordField(line, "fds"), "0,1,2") << line;
    EXPECT_EQ(recordField(line, "stdin"), "/dev/null") << line;
    // Standard output is the test's own, compared through the /proc link targets.
    EXPECT_EQ(recordField(line, "stdout"), ownLink("/proc/self/fd/1")) << line;
    EXPECT_EQ(recordField(line, "exe"), sandbox.root() + "/Alpha.app/Contents/MacOS/Probe") << line;
}

TEST_F(AppsTest, LaunchActivatesARunningCopyInsteadOfStartingAnother)
{
    int argc = 1;
    char arg0[] = "apps_test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    AppSandbox::makeBundle(sandbox.root() + "/Alpha.app", "Test.Alpha", probe);
    AppSandbox::makeBundle(sandbox.root() + "/Copy/Alpha.app", "Test.Alpha", probe);

    ASSERT_TRUE(launchApplication(sandbox.root() + "/Alpha.app"));
    // The probe writes "ready" only after claiming its slot, so the next two launches find a
    // holder to activate.
    ASSERT_TRUE(AppSandbox::waitFor([&] { return !sandbox.records("ready").empty(); }));
    // The same bundle again, then another copy with the same identifier.
    EXPECT_TRUE(launchApplication(sandbox.root() + "/Alpha.app"));
    EXPECT_TRUE(launchApplication(sandbox.root() + "/Copy/Alpha.app"));
    // Each of the two later launches must reach the running copy as one reopen.
    ASSERT_TRUE(AppSandbox::waitFor([&] { return sandbox.records("reopen").size() == 2; }));

    // Only the first launch started a program.
    EXPECT_EQ(sandbox.records("started").size(), 1u);
    EXPECT_EQ(runningApplicationsWithIdentifier("Test.Alpha").size(), 1u);
}

TEST_F(AppsTest, LaunchingItsOwnBundleActivatesTheApplicationItself)
{
    std::string executable = AppSandbox::makeBundle(sandbox.root() + "/Self.app", "Test.Self", probe);
    ::setenv("VELORAN_PROBE_LAUNCH_SELF", "1", 1);
    // Once ready, the probe launches its own bundle, which must come back to it as a reopen
    // carrying its own pid.
    auto pid = spawnDetached(executable);
    ::unsetenv("VELORAN_PROBE_LAUNCH_SELF");
    ASSERT_TRUE(pid);
    ASSERT_TRUE(AppSandbox::waitFor([&] { return !sandbox.records("reopen").empty(); }));
    EXPECT_EQ(sandbox.records("reopen").front(), "reopen pid=" + std::to_string(*pid));
    EXPECT_EQ(sandbox.records("started").size(), 1u);
}

TEST_F(AppsTest, LaunchFailsWithoutAProgramToStart)
{
    const std::string r = sandbox.root();
    AppSandbox::makeBundle(r + "/NoProgram.app", "Test.NoProgram", probe);
    std::filesystem::remove(r + "/NoProgram.app/Contents/MacOS/Probe");
    // A program name with "../../" puts the executable at Escape.app/Escape, outside
    // Contents/MacOS.
    AppSandbox::makeBundle(r + "/Escape.app", "Test.Escape", probe, "../../Escape");
    for (const std::string& path : {r + "/Missing.app", r + "/NoProgram.app", r + "/Escape.app"})
        EXPECT_FALSE(launchApplication(path)) << path;
    EXPECT_FALSE(spawnDetached(r + "/Missing"));
    // No record means none of the attempts ran the probe.
    EXPECT_TRUE(sandbox.records().empty());
}

TEST_F(AppsTest, ASecondStartActivatesTheFirstAndExits)
{
    int argc = 1;
    char arg0[] = "apps_test";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    // The main queue runs through Qt's event loop, so the reopen handler fires during
    // processEvents below.
    dispatch::attachMainQueueToQtEventLoop();
    // This test process holds the slot, which makes the probe started next the second start.
    ASSERT_EQ(claimSingleInstance("Test.Solo"), InstanceClaim::Primary);
    std::vector<bool> reopened;
    setReopenHandler([&](bool hasVisibleWindows) { reopened.push_back(hasVisibleWindows); });

    std::string second = AppSandbox::makeBundle(sandbox.root() + "/Solo.app", "Test.Solo", probe);
    QProcess process;
    process.start(QString::fromStdString(second), {});
    ASSERT_TRUE(AppSandbox::waitFor([&] {
        // Events are processed while polling so that the incoming activation can be handled.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return process.state() == QProcess::NotRunning && !reopened.empty();
    }));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(sandbox.records("handed-over").size(), 1u);
    EXPECT_EQ(reopened, std::vector<bool>{false}); // a core application shows no window
}

TEST_F(AppsTest, AStartThatGetsNoAnswerFromTheHolderLeavesToo)
{
    // A holder that hangs: the lock taken, nobody listening.
    int lock = ::open((*instanceSocketPath("Test.Hung") + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    QProcess process;
    process.start(QString::fromStdString(AppSandbox::makeBundle(sandbox.root() + "/Hung.app", "Test.Hung", probe)), {});
    // The probe must give up on its own within the timeout rather than wait forever for an answer.
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 3); // the probe's code for "another holds the slot"
    // It never became the primary instance.
    EXPECT_EQ(sandbox.records("ready").size(), 0u);
    ::close(lock);
}

TEST_F(AppsTest, ASecondVeloranStartActivatesTheFirstAndExits)
{
    std::string veloran = test::builtVeloranBundle() + "/Contents/MacOS/Veloran";
    auto first = spawnDetached(veloran);
    ASSERT_TRUE(first);
    std::string socket = *instanceSocketPath("Com.Pondrake.Tessmor");
    // The socket file appearing shows that the first Veloran has claimed its slot.
    ASSERT_TRUE(AppSandbox::waitFor([&] { return std::filesystem::exists(socket); }));

    QProcess second;
    second.start(QString::fromStdString(veloran), {});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0); // the first one took the request
    auto running = runningApplicationsWithIdentifier("Com.Pondrake.Tessmor");
    ASSERT_EQ(running.size(), 1u);
    // The single running copy is the first one.
    EXPECT_EQ(running[0].processIdentifier, *first);
}
