/*
 * Checks the launcher by setting the main bundle to a Quillet bundle nested inside a Veloran
 * bundle, both laid out under the sandbox before each test. AppDelegate must launch Veloran only
 * when no application with the exact identifier runs. The built Quillet program, run on its own,
 * must start that Veloran once, print its trace line and keep running, even when nobody reads its
 * standard output. The main bundle override is cleared after each test, and
 * deletingLastPathComponent is checked apart from the fixture.
 */
#include "launcher/app_delegate.h"
#include "platform/foundation/bundle.h"
#include "platform/workspace/launch.h"
#include "platform/workspace/running_apps.h"
#include "tests/platform/apps/app_sandbox.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using namespace veloran;
using veloran::test::AppSandbox;

namespace {

// <root>/Veloran.app with the probe as its program and Quillet inside it at
// Contents/Library/LoginItems, Quillet's program the built one.
class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        veloran = sandbox.root() + "/Veloran.app";
        quillet = veloran + "/Contents/Library/LoginItems/Quillet.app";
        // Veloran's program is the probe, so a launch shows up as a "started" record whose exe
        // field names the bundle it ran from.
        AppSandbox::makeBundle(veloran, std::string(launcher::mainBundleIdentifier), test::probeProgram(), "Veloran");
        quilletProgram = AppSandbox::makeBundle(quillet, "Com.Pondrake.Quillet",
                                                test::builtQuilletBundle() + "/Contents/MacOS/Quillet", "Quillet");
    }
    // Resets the main bundle override so that later tests do not resolve paths from the Quillet
    // bundle.
    void TearDown() override { foundation::Bundle::setMainForTesting(""); }

    bool veloranRuns() const
    {
        // Matches by bundle path, not identifier, so an application elsewhere with Veloran's
        // identifier does not count as Veloran running.
        for (const auto& app : workspace::runningApplications()) {
            if (app.bundlePath == veloran)
                return true;
        }
        return false;
    }

    AppSandbox sandbox;
    std::string veloran, quillet, quilletProgram;
};

} // namespace

TEST_F(LauncherTest, LaunchesVeloranUnlessAnApplicationWithItsExactIdentifierRuns)
{
    struct Case {
        std::optional<std::string> runningIdentifier; // of an application started first
        bool launches;
    };
    // Only the exact, case-sensitive spelling stops the launch; lowercase, uppercase and a
    // trailing space all still launch.
    const Case cases[] = {
        {std::nullopt, true},           {"Com.Pondrake.Tessmor", false}, {"com.pondrake.tessmor", true},
        {"COM.PONDRAKE.TESSMOR", true}, {"Com.Pondrake.Tessmor ", true},
    };
    // AppDelegate then sees itself as Quillet and finds Veloran from the nested bundle's path.
    foundation::Bundle::setMainForTesting(quillet);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runningIdentifier.value_or("(none)"));
        std::vector<pid_t> started;
        // Some other application without an identifier runs in every case.
        std::string other = sandbox.root() + "/Other" + std::to_string(n++);
        started.push_back(
            *workspace::spawnDetached(AppSandbox::makeBundle(other + "/Bare.app", std::nullopt, test::probeProgram())));
        if (c.runningIdentifier)
            started.push_back(*workspace::spawnDetached(
                AppSandbox::makeBundle(other + "/Running.app", c.runningIdentifier, test::probeProgram())));

        testing::internal::CaptureStdout();
        launcher::AppDelegate().applicationDidFinishLaunching();
        // The same trace line is expected whether or not Veloran gets launched.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "当当\n");
        // A launch has started the program by the time the call returns.
        EXPECT_EQ(veloranRuns(), c.launches);

        // Ends every sandbox application, Veloran included, so that the next case starts with none
        // of them running.
        for (const auto& app : workspace::runningApplications()) {
            if (app.bundlePath.starts_with(sandbox.root() + "/"))
                workspace::terminateApplication(app);
        }
    }
}

TEST_F(LauncherTest, QuilletStartsTheBundleFourLevelsUpAndStaysRunning)
{
    QProcess process;
    process.start(QString::fromStdString(quilletProgram), {});
    ASSERT_TRUE(process.waitForStarted());
    ASSERT_TRUE(AppSandbox::waitFor([&] { return !sandbox.records("started").empty(); }));
    // Quillet's program sits in Veloran.app/Contents/Library/LoginItems/Quillet.app, and four
    // levels up from Quillet.app (LoginItems, Library, Contents, Veloran.app) is Veloran.app,
    // whose program the probe reports.
    EXPECT_EQ(test::recordField(sandbox.records("started").front(), "exe"), veloran + "/Contents/MacOS/Veloran");
    // The output may already be buffered before the wait begins, so bytes already available count
    // too.
    ASSERT_TRUE(process.waitForReadyRead(5000) || process.bytesAvailable() > 0);
    EXPECT_EQ(process.readAllStandardOutput().toStdString(), "当当\n");
    EXPECT_EQ(process.state(), QProcess::Running); // idle, never quits by itself
    // Still one start: Quillet did not launch Veloran a second time.
    EXPECT_EQ(sandbox.records("started").size(), 1u);
}

TEST_F(LauncherTest, QuilletOutlivesAStandardOutputWithNoReader)
{
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child except the copy that dup2 places on descriptor 1,
    // which dup2 leaves inheritable.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[0]); // its first trace line already meets a closed pipe
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    // The child's descriptor 1 becomes the pipe's write end, whose read end is already closed.
    process.setChildProcessModifier([fd = fds[1]] { ::dup2(fd, 1); });
    process.start(QString::fromStdString(quilletProgram), {});
    ::close(fds[1]);
    ASSERT_TRUE(process.waitForStarted());
    // It launches Veloran after that line.
    EXPECT_TRUE(AppSandbox::waitFor([&] { return !sandbox.records("started").empty(); }));
    // Half a second without exiting stands for surviving the failed write; the exit status is only
    // printed if it did finish.
    EXPECT_FALSE(process.waitForFinished(500)) << "exit status " << process.exitStatus();
    EXPECT_EQ(process.state(), QProcess::Running);
}

TEST(LauncherPath, DropsLastComponentsLikeAPathString)
{
    // A trailing slash is ignored before a component is dropped, the root stays the root, and a
    // single relative component leaves an empty string.
    EXPECT_EQ(launcher::deletingLastPathComponent("/a/B.app/Contents"), "/a/B.app");
    EXPECT_EQ(launcher::deletingLastPathComponent("/a/B.app/"), "/a");
    EXPECT_EQ(launcher::deletingLastPathComponent("/a"), "/");
    EXPECT_EQ(launcher::deletingLastPathComponent("/"), "/");
    EXPECT_EQ(launcher::deletingLastPathComponent("a"), "");
}
