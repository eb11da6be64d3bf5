/*
 * Tests how desktop tools are found and run. findProgram resolves a bare name through the
 * environment's PATH, and runCommand runs an argument vector without a shell, keeping stdout,
 * stderr, exit code and start and timeout flags apart. The later tests cover a tool that hangs
 * past its deadline while leaving a child behind, and a tool whose background child keeps the
 * output open after the tool exits.
 */
#include "platform/workspace/backend_command.h"
#include "tests/platform/desktop/desktop_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

using namespace veloran;
using namespace veloran::workspace;

TEST(DesktopCommand, ArgumentsPassUnchangedWithoutAShell)
{
    test::TempFolder tools;
    test::writeFakeTool(tools.path(), "tool", "echo out; echo err >&2; exit 3");
    // The relative PATH entry holds no tool, so the lookup resolves to the copy in the absolute
    // folder.
    Environment environment{{"PATH", "relative:" + tools.path()}};
    auto path = findProgram("tool", environment);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, tools.path() + "/tool");
    // A name containing "/" is not searched for, so even an existing /bin/sh gives no result.
    EXPECT_FALSE(findProgram("/bin/sh", environment)) << "a path is never looked up";

    // A shell would split, drop or expand these: the awkward name, the empty string, the embedded
    // newline and "*". The recorded call must match them exactly.
    const std::vector<std::string> args{"-x", test::kAwkwardName, "", "a\nb", "*"};
    std::vector<std::string> argv{*path};
    argv.insert(argv.end(), args.begin(), args.end());
    auto run = runCommand(argv, environment);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.succeeded());
    // Exit code 3 means the tool started but did not succeed, and its two output streams stay
    // separate.
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.output, "out\n");
    EXPECT_EQ(run.errors, "err\n");
    EXPECT_EQ(test::recordedCalls(tools.path(), "tool"), std::vector<std::vector<std::string>>{args});
}

TEST(DesktopCommand, MissingToolIsNotFound)
{
    test::TempFolder empty;
    Environment environment{{"PATH", empty.path()}};
    EXPECT_FALSE(findProgram("gsettings", environment));
    // With no PATH at all, nothing is found.
    EXPECT_FALSE(findProgram("gsettings", Environment{}));
    auto run = runCommand({empty.path() + "/gsettings"}, environment);
    // A missing executable reports started as false rather than a failed exit.
    EXPECT_FALSE(run.started);
    EXPECT_FALSE(run.succeeded());
}

TEST(DesktopCommand, HungToolIsKilledWithItsChildrenAtTheDeadline)
{
    test::TempFolder tools;
    // The tool leaves a child behind that holds the output open, then hangs.
    test::writeFakeTool(tools.path(), "hang",
                        "/bin/sleep 60 & echo $! > '" + tools.path() + "/child'; exec /bin/sleep 60");
    Environment environment{{"PATH", tools.path()}};
    const auto started = std::chrono::steady_clock::now();
    // A 500 ms deadline against the script's 60-second sleep.
    auto run = runCommand({tools.path() + "/hang"}, environment, std::chrono::milliseconds(500));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(run.timedOut);
    EXPECT_FALSE(run.succeeded());
    // Well under the sleep, so runCommand did not wait for the grandchild that still holds the
    // output open.
    EXPECT_LT(took, std::chrono::seconds(5));
    // The script recorded the background sleep's process id before hanging.
    const pid_t child = std::stoi(test::readFile(tools.path() + "/child"));
    // The killed grandchild may linger as a zombie of init for a moment.
    bool gone = false;
    // Polls up to 200 times at 10 ms, about 2 seconds, until the process is gone or its /proc
    // state shows Z.
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = ::kill(child, 0) != 0 ||
               test::readFile("/proc/" + std::to_string(child) + "/stat").find(") Z") != std::string::npos;
        if (!gone)
            ::usleep(10000);
    }
    EXPECT_TRUE(gone);
}

TEST(DesktopCommand, ToolThatForksAnOutputHolderStillEnds)
{
    test::TempFolder tools;
    // The background sleep inherits the output pipe and keeps it open for 3 seconds after the
    // script exits.
    test::writeFakeTool(tools.path(), "daemonize", "/bin/sleep 3 & echo started");
    auto started = std::chrono::steady_clock::now();
    auto run = runCommand({tools.path() + "/daemonize"}, {{"PATH", tools.path()}});
    EXPECT_TRUE(run.succeeded());
    EXPECT_EQ(run.output, "started\n");
    // Returning in under 2 seconds shows runCommand ends when the tool exits, not when its output
    // pipe closes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}
