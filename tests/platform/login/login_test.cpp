#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/login/login_items.h"
#include "platform/workspace/running_apps.h"
#include "tests/platform/apps/app_sandbox.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <filesystem>
#include <fstream>

using namespace veloran;
using veloran::test::AppSandbox;

namespace {

constexpr const char* kHelper = "Com.Pondrake.Quillet";
// Every character that means something to a shell or to a desktop entry.
const std::string kTrickyFolder = "Apps 'q' \"d\" $x %p `b` \\ ;&";

std::string readText(const std::string& path)
{
    return foundation::readFile(path).value_or("");
}

// A copy of the built Veloran.app in a folder with a tricky name: the real
// Info.plists and Quillet, and the probe in place of Veloran's program, so
// that a launch of Veloran shows up in the record.
class LoginItemTest : public ::testing::Test {
protected:
    void SetUp() override { layOut(kTrickyFolder); }
    void TearDown() override { foundation::Bundle::setMainForTesting(""); }

    void layOut(const std::string& folder)
    {
        veloran = sandbox.root() + "/" + folder + "/Veloran.app";
        quillet = veloran + "/Contents/Library/LoginItems/Quillet.app";
        AppSandbox::makeBundle(veloran, std::nullopt, test::probeProgram(), "Veloran");
        std::filesystem::copy_file(test::builtVeloranBundle() + "/Contents/Info.plist",
                                   veloran + "/Contents/Info.plist");
        quilletProgram = AppSandbox::makeBundle(quillet, std::nullopt,
                                                test::builtQuilletBundle() + "/Contents/MacOS/Quillet", "Quillet");
        std::filesystem::copy_file(test::builtQuilletBundle() + "/Contents/Info.plist",
                                   quillet + "/Contents/Info.plist");
        foundation::Bundle::setMainForTesting(veloran);
        entry = sandbox.root() + "/config/autostart/Com.Pondrake.Quillet.desktop";
    }

    std::vector<workspace::RunningApplication> runningQuillets() const
    {
        return workspace::runningApplicationsWithIdentifier(kHelper);
    }

    AppSandbox sandbox;
    std::string veloran, quillet, quilletProgram, entry;
};

} // namespace

TEST_F(LoginItemTest, EnablingWritesTheEntryAndStartsQuilletDisablingUndoesBoth)
{
    ASSERT_TRUE(login::setLoginItemEnabled(kHelper, true));
    std::string text = readText(entry);
    std::string folder = sandbox.root() + "/Apps 'q' \\\\\"d\\\\\" \\\\$x %%p \\\\`b\\\\` \\\\\\\\ ;&";
    EXPECT_EQ(text, "[Desktop Entry]\nType=Application\nName=Quillet\nExec=\"" + folder +
                        "/Veloran.app/Contents/Library/LoginItems/Quillet.app/Contents/MacOS/Quillet\"\n");

    auto running = runningQuillets();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].bundlePath, quillet);
    // Quillet, finding no Veloran, starts the bundle four levels up.
    ASSERT_TRUE(AppSandbox::waitFor([&] { return !sandbox.records("started").empty(); }));
    EXPECT_EQ(test::recordField(sandbox.records("started").front(), "exe"), veloran + "/Contents/MacOS/Veloran");

    // Enabling again starts no second Quillet.
    ASSERT_TRUE(login::setLoginItemEnabled(kHelper, true));
    EXPECT_EQ(runningQuillets().size(), 1u);

    ASSERT_TRUE(login::setLoginItemEnabled(kHelper, false));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(runningQuillets().empty());
    EXPECT_EQ(workspace::runningApplicationsWithIdentifier("Com.Pondrake.Tessmor").size(), 1u); // Veloran stays
    EXPECT_TRUE(login::setLoginItemEnabled(kHelper, false));                                    // already off
}

TEST_F(LoginItemTest, TheDesktopStartsExactlyQuilletFromTheEntry)
{
    // GLib checks that the program exists before expanding "%%", so it turns
    // down any program path with a "%"; the other characters it takes.
    layOut("GLib 'q' \"d\" $x `b` \\ ;&");
    ASSERT_TRUE(login::setLoginItemEnabled(kHelper, true));
    ASSERT_EQ(runningQuillets().size(), 1u);
    ASSERT_TRUE(workspace::terminateApplication(runningQuillets()[0]));
    ASSERT_TRUE(runningQuillets().empty());

    // GLib reads the entry the way desktops do at login.
    // Files, not pipes: Quillet inherits them and outlives gio.
    QProcess gio;
    gio.setStandardOutputFile(QString::fromStdString(sandbox.root() + "/gio.out"));
    gio.setStandardErrorFile(QString::fromStdString(sandbox.root() + "/gio.err"));
    gio.start("gio", {"launch", QString::fromStdString(entry)});
    ASSERT_TRUE(gio.waitForFinished(15000));
    ASSERT_EQ(gio.exitCode(), 0) << readText(sandbox.root() + "/gio.err");
    ASSERT_TRUE(AppSandbox::waitFor([&] { return readText(sandbox.root() + "/gio.out") == "当当\n"; }));
    auto running = runningQuillets();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0].executablePath, quilletProgram);
}

TEST_F(LoginItemTest, RefusesWhatItCannotTurnOn)
{
    EXPECT_FALSE(login::setLoginItemEnabled("Com.Pondrake.Other", true)); // no such helper
    EXPECT_FALSE(login::setLoginItemEnabled("com.pondrake.quillet", true));
    EXPECT_FALSE(login::setLoginItemEnabled("../Com.Pondrake.Quillet", true));
    EXPECT_FALSE(login::setLoginItemEnabled("../x", false));
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() + "/config/autostart"));

    // A line break in the path cannot be held by an entry's single line.
    std::string broken = sandbox.root() + "/line\nbreak/Veloran.app";
    std::filesystem::create_directories(broken + "/Contents/Library/LoginItems");
    std::filesystem::copy(veloran + "/Contents/Info.plist", broken + "/Contents/Info.plist");
    std::filesystem::copy(quillet, broken + "/Contents/Library/LoginItems/Quillet.app",
                          std::filesystem::copy_options::recursive);
    foundation::Bundle::setMainForTesting(broken);
    EXPECT_FALSE(login::setLoginItemEnabled(kHelper, true));
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(runningQuillets().empty());
}

TEST(AutostartEntryPath, FollowsXdgConfigHome)
{
    struct Case {
        const char* configHome; // nullptr: unset
        std::string expected;
    };
    ::setenv("HOME", "/home/someone", 1);
    for (const Case& c :
         {Case{"/cfg", "/cfg/autostart/A.b.desktop"}, Case{nullptr, "/home/someone/.config/autostart/A.b.desktop"},
          Case{"relative/cfg", "/home/someone/.config/autostart/A.b.desktop"}}) {
        if (c.configHome)
            ::setenv("XDG_CONFIG_HOME", c.configHome, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(login::autostartEntryPath("A.b"), c.expected) << (c.configHome ? c.configHome : "unset");
    }
}
