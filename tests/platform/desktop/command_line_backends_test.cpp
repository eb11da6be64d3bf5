/*
 * Tests the desktop-picture backends that drive command-line tools. Fake tools placed first on
 * PATH append their arguments to a ".calls" file, and the test compares those recorded argument
 * lists with the runs each backend should make. The fixture gives each test an environment whose
 * PATH holds only the fake-tool folder, plus X11 and Wayland display variables. It also writes a
 * picture whose path holds an awkward folder name and a file name starting with "-". Each test
 * builds a backend by name, reads its options, calls setImage and then reads back the calls.
 */
#include "platform/workspace/backend_private_copy.h"
#include "platform/workspace/backend_sway.h"
#include "platform/workspace/session_backends.h"
#include "tests/platform/desktop/desktop_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace veloran;
using namespace veloran::workspace;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// Desktops this machine cannot run, through their command lines: fake tools
// on PATH record the exact arguments.
class CommandLineBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // PATH holds only the fake-tool folder, so any tool a test did not write is absent.
        // DISPLAY and WAYLAND_DISPLAY make the X11 and Wayland backends find a session.
        m_environment = {{"PATH", m_tools.path()}, {"DISPLAY", ":9"}, {"WAYLAND_DISPLAY", "wayland-9"}};
        // The file name starts with "-", so a tool that took the path as an option would break the
        // argument checks.
        m_picture = m_files.path() + "/" + test::kAwkwardName + "/-picture.jpg";
        test::writeFile(m_picture, "picture");
    }

    // Reads m_environment when called, so a test that edits the environment must build a new
    // backend afterwards, as the x11 test does.
    std::shared_ptr<DesktopBackend> backend(const std::string& name) { return makeNamedBackend(name, m_environment); }
    // One inner vector per run of the tool, holding its arguments in order.
    Calls calls(const std::string& tool) { return test::recordedCalls(m_tools.path(), tool); }

    test::TempFolder m_tools, m_files;
    Environment m_environment;
    std::string m_picture;
};

} // namespace

TEST_F(CommandLineBackendTest, OneCallWithThePathAsOneArgument)
{
    struct Case {
        std::string backend, tool;
        DesktopImageOptions options;
        std::vector<std::string> arguments; // "@" stands for the picture's path
    };
    // The same "zoom" option becomes "--wallpaper-mode=zoom" for lxqt but "crop" for lxde. Without
    // a scaling option, lxqt adds no mode argument at all. The x11 row expects feh's arguments
    // because feh is the only tool present in that case.
    const Case cases[] = {
        {"feh", "feh", {}, {"--no-fehbg", "--bg-fill", "@"}},
        {"feh", "feh", {{kScalingOption, "scaled"}}, {"--no-fehbg", "--bg-max", "@"}},
        {"xwallpaper", "xwallpaper", {}, {"--zoom", "@"}},
        {"xwallpaper", "xwallpaper", {{kScalingOption, "wallpaper"}}, {"--tile", "@"}},
        {"hsetroot", "hsetroot", {}, {"-cover", "@"}},
        {"hsetroot", "hsetroot", {{kScalingOption, "centered"}}, {"-center", "@"}},
        {"x11", "feh", {}, {"--no-fehbg", "--bg-fill", "@"}},
        {"lxqt", "pcmanfm-qt", {}, {"--set-wallpaper", "@"}},
        {"lxqt", "pcmanfm-qt", {{kScalingOption, "zoom"}}, {"--set-wallpaper", "@", "--wallpaper-mode=zoom"}},
        {"lxde", "pcmanfm", {{kScalingOption, "zoom"}}, {"--set-wallpaper", "@", "--wallpaper-mode=crop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend + " " + (c.options.empty() ? "" : c.options.begin()->second));
        // Clears the record left by an earlier case that used the same tool (feh, xwallpaper,
        // hsetroot and pcmanfm-qt each appear twice), so this case sees only its own call.
        std::filesystem::remove(m_tools.path() + "/" + c.tool + ".calls");
        test::writeFakeTool(m_tools.path(), c.tool);
        auto b = backend(c.backend);
        ASSERT_TRUE(b);
        // An engaged but empty option map: each of these backends reads no current settings, yet
        // reports itself usable because its tool exists.
        EXPECT_EQ(b->options(Screen{}), DesktopImageOptions{});
        std::string error;
        EXPECT_TRUE(b->setImage(m_picture, Screen{}, c.options, &error)) << error;
        std::vector<std::string> expected;
        for (const auto& argument : c.arguments)
            expected.push_back(argument == "@" ? m_picture : argument);
        EXPECT_EQ(calls(c.tool), Calls{expected});
        // Deletes the tool so later cases find only the tool they write themselves.
        std::filesystem::remove(m_tools.path() + "/" + c.tool);
    }
}

TEST_F(CommandLineBackendTest, X11FallsBackThroughItsToolsAndNeedsADisplay)
{
    // Only hsetroot exists, so x11 has to pass over its other tools. With no options it uses
    // hsetroot's default "-cover".
    test::writeFakeTool(m_tools.path(), "hsetroot");
    auto x11 = backend("x11");
    ASSERT_TRUE(x11->options(Screen{}));
    EXPECT_TRUE(x11->setImage(m_picture, Screen{}, {}, nullptr));
    EXPECT_EQ(calls("hsetroot"), (Calls{{"-cover", m_picture}}));

    // With DISPLAY gone, even a backend whose tool is on PATH gives no options. The backend is
    // rebuilt so it sees the edited environment.
    m_environment.erase("DISPLAY");
    EXPECT_FALSE(backend("hsetroot")->options(Screen{}));
}

TEST_F(CommandLineBackendTest, XfceSetsTheScreensMonitorOnEveryWorkspace)
{
    // Two monitors; the second has a picture on two workspaces.
    const std::string list = "/backdrop/screen0/monitorHDMI-1/workspace0/last-image\n"
                             "/backdrop/screen0/monitorHDMI-1/workspace0/image-style\n"
                             "/backdrop/screen0/monitoreDP-1/workspace0/last-image\n"
                             "/backdrop/screen0/monitoreDP-1/workspace1/last-image\n"
                             "/backdrop/single-workspace-mode\n";
    // The fake prints the property list for "-l", and a stored image-style only for the two
    // workspace0 monitors (4 for HDMI-1, 6 for eDP-1). Any other call prints nothing and succeeds,
    // but every call is still recorded.
    test::writeFakeTool(m_tools.path(), "xfconf-query",
                        "case \"$*\" in\n"
                        "  *' -l') printf '" +
                            list +
                            "' ;;\n"
                            "  *HDMI-1/workspace0/image-style) echo 4 ;;\n"
                            "  *eDP-1/workspace0/image-style) echo 6 ;;\n"
                            "esac");
    struct Case {
        std::string screen;
        std::string scaling;               // the options read
        std::vector<std::string> monitors; // "<monitor>/<workspace>" set, in order
    };
    // Style 6 reads back as "spanned" and 4 as "scaled", and "zoom" is written as style 5. A
    // screen name missing from the list, or an empty one, falls back to the first monitor listed,
    // HDMI-1, whose picture is only on workspace0.
    const Case cases[] = {
        {"eDP-1", "spanned", {"eDP-1/workspace0", "eDP-1/workspace1"}},
        {"HDMI-1", "scaled", {"HDMI-1/workspace0"}},
        {"XWAYLAND0", "scaled", {"HDMI-1/workspace0"}}, // a name xfdesktop does not use: its first monitor
        {"", "scaled", {"HDMI-1/workspace0"}},
    };
    const std::vector<std::string> channel{"-c", "xfce4-desktop"};
    // Puts the xfce4-desktop channel arguments in front of every expected call.
    auto with = [&](std::vector<std::string> rest) {
        rest.insert(rest.begin(), channel.begin(), channel.end());
        return rest;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        std::filesystem::remove(m_tools.path() + "/xfconf-query.calls");
        auto xfce = backend("xfce");
        const Screen screen{c.screen, {}, {}};
        auto options = xfce->options(screen);
        ASSERT_TRUE(options);
        EXPECT_EQ(*options, (DesktopImageOptions{{kScalingOption, c.scaling}}));
        std::string error;
        ASSERT_TRUE(xfce->setImage(m_picture, screen, {{kScalingOption, "zoom"}}, &error)) << error;
        // setImage lists the properties again. Then, for each workspace of the chosen monitor in
        // list order, it creates an int image-style and sets last-image to the picture.
        Calls expected{with({"-l"})};
        for (const auto& monitor : c.monitors) {
            const std::string folder = "/backdrop/screen0/monitor" + monitor;
            expected.push_back(with({"-p", folder + "/image-style", "-n", "-t", "int", "-s", "5"}));
            expected.push_back(with({"-p", folder + "/last-image", "-s", m_picture}));
        }
        // made[0] is the list call from options() and made[1] is its image-style read of the
        // chosen monitor's first workspace. Everything after them belongs to setImage.
        Calls made = calls("xfconf-query");
        ASSERT_GE(made.size(), 2u);
        EXPECT_EQ(made[1], with({"-p", "/backdrop/screen0/monitor" + c.monitors.front() + "/image-style"}));
        EXPECT_EQ(Calls(made.begin() + 2, made.end()), expected);
    }
}

TEST_F(CommandLineBackendTest, XfceWithoutAStoredPictureStartsWithTheScreensMonitor)
{
    test::writeFakeTool(m_tools.path(), "xfconf-query");
    auto xfce = backend("xfce");
    // A tool that prints no properties gives an empty option set, not a failure.
    EXPECT_EQ(xfce->options(Screen{}), DesktopImageOptions{});
    EXPECT_FALSE(xfce->setImage(m_picture, Screen{}, {}, nullptr)) << "no monitor name to start with";
    std::filesystem::remove(m_tools.path() + "/xfconf-query.calls");
    Screen screen;
    screen.name = "DP-2";
    // With a screen name, setImage creates workspace0's last-image as a new string property. It
    // writes no image-style because no scaling option is given.
    EXPECT_TRUE(xfce->setImage(m_picture, screen, {}, nullptr));
    EXPECT_EQ(calls("xfconf-query"),
              (Calls{{"-c", "xfce4-desktop", "-l"},
                     {"-c", "xfce4-desktop", "-p", "/backdrop/screen0/monitorDP-2/workspace0/last-image", "-n", "-t",
                      "string", "-s", m_picture}}));
}

TEST_F(CommandLineBackendTest, SwayGetsOnlyPathsItReadsUnchanged)
{
    // The fake answers by its second argument, the message type after "-t", and exits 0 whatever
    // it is asked.
    test::writeFakeTool(m_tools.path(), "swaymsg",
                        "[ \"$2\" = get_version ] && echo 'sway version 1.8'\n"
                        "[ \"$2\" = get_outputs ] && echo '[{\"name\": \"eDP-1\", \"active\": true}]'\n"
                        "exit 0");
    auto sway = backend("sway");
    EXPECT_EQ(sway->options(Screen{}), DesktopImageOptions{});
    std::string error;
    // The awkward picture path is refused before any swaymsg run; the only recorded calls come
    // from options() and the later accepted path.
    EXPECT_FALSE(sway->setImage(m_picture, Screen{}, {}, &error)) << "sway would split or expand this path";
    EXPECT_FALSE(error.empty());

    // A path of letters, digits, "_", "-", "." and "/" is accepted. Scaling "scaled" becomes
    // sway's "fit" mode.
    const std::string plain = m_files.path() + "/DesktopPicture/picture-Ab3x_9.jpg";
    test::writeFile(plain, "p");
    ASSERT_TRUE(sway->setImage(plain, Screen{}, {{kScalingOption, "scaled"}}, &error)) << error;
    // get_version comes from options(). The refused path added nothing, and the accepted one
    // queried the outputs and then set eDP-1.
    EXPECT_EQ(calls("swaymsg"),
              (Calls{{"-t", "get_version"}, {"-t", "get_outputs", "-r"}, {"output", "eDP-1", "bg", plain, "fit"}}));
    // The rejected paths hold, in turn, a space, a semicolon, a comma, a "$", a "~" and a quote,
    // and the last is relative.
    for (std::string bad : {"/a b.jpg", "/a;exec x.jpg", "/a,b.jpg", "/$HOME.jpg", "/~x.jpg", "/a'b.jpg", "rel.jpg"})
        EXPECT_FALSE(isPlainSwayPath(bad)) << bad;
}

TEST_F(CommandLineBackendTest, SwaySetsOnlyTheScreensOutput)
{
    const std::string plain = m_files.path() + "/picture.jpg";
    test::writeFile(plain, "p");
    struct Case {
        std::string outputs; // what `swaymsg -t get_outputs -r` prints
        std::string screen;
        std::optional<std::string> set; // the output given the picture; absent: a failure
    };
    const std::string two = R"([{"name": "HDMI-A-1", "active": true}, {"name": "eDP-1", "active": true}])";
    // An inactive output is skipped even when the screen names it (DP-3 gives eDP-1). An output
    // name that is not plain, an empty list and output that is not JSON each fail after the single
    // get_outputs call.
    const Case cases[] = {
        {two, "eDP-1", "eDP-1"},
        {two, "HDMI-A-1", "HDMI-A-1"},
        {two, "XWAYLAND0", "HDMI-A-1"}, // a name sway does not use: the first it lists
        {R"([{"name": "DP-3", "active": false}, {"name": "eDP-1", "active": true}])", "DP-3", "eDP-1"},
        {R"([{"name": "a;exec x", "active": true}])", "a;exec x", std::nullopt},
        {"[]", "eDP-1", std::nullopt},
        {"not json", "eDP-1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outputs + " " + c.screen);
        std::filesystem::remove(m_tools.path() + "/swaymsg.calls");
        // The fake prints only for get_outputs, so the recorded calls show whether setImage
        // stopped after that query.
        test::writeFakeTool(m_tools.path(), "swaymsg", "[ \"$2\" = get_outputs ] && echo '" + c.outputs + "'; exit 0");
        std::string error;
        const bool set = backend("sway")->setImage(plain, Screen{c.screen, {}, {}}, {}, &error);
        EXPECT_EQ(set, c.set.has_value()) << error;
        Calls expected{{"-t", "get_outputs", "-r"}};
        if (c.set)
            expected.push_back({"output", *c.set, "bg", plain, "fill"});
        else
            EXPECT_FALSE(error.empty());
        EXPECT_EQ(calls("swaymsg"), expected);
    }
}

TEST_F(CommandLineBackendTest, EveryBackendWithoutItsToolOrServiceGivesNoOptions)
{
    // No tools on PATH, no session bus.
    for (const char* name : {"gnome", "cinnamon", "mate", "kde", "xfce", "lxqt", "lxde", "sway", "x11", "feh",
                             "xwallpaper", "hsetroot", "portal"}) {
        SCOPED_TRACE(name);
        auto b = backend(name);
        ASSERT_TRUE(b);
        // Every named backend, including the D-Bus ones, must report no options and fail setImage
        // with a message in this environment.
        EXPECT_FALSE(b->options(Screen{}));
        std::string error;
        EXPECT_FALSE(b->setImage(m_picture, Screen{}, {}, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(CommandLineBackendTest, FailedSetKeepsThePreviousCopy)
{
    // The same fake feh succeeds until a "fail" file appears in the tools folder, then exits 1.
    test::writeFakeTool(m_tools.path(), "feh", "[ -e '" + m_tools.path() + "/fail' ] && exit 1; exit 0");
    const std::string folder = m_files.path() + "/DesktopPicture";
    // The wrapper hands feh a copy of the picture inside folder instead of the original path.
    PrivateCopyBackend copying(backend("feh"), folder);
    ASSERT_TRUE(copying.setImage(m_picture, Screen{}, {}, nullptr));
    // The last argument of feh's last call is the path it was shown: a "picture-" copy in the
    // folder that keeps the ".jpg" extension.
    auto shown = calls("feh").back().back();
    EXPECT_EQ(shown.rfind(folder + "/picture-", 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), ".jpg");

    test::writeFile(m_tools.path() + "/fail", "");
    std::string error;
    // The failed set leaves the folder holding only the earlier copy, with its original bytes
    // intact. The copy made for the failed call is not left behind.
    EXPECT_FALSE(copying.setImage(m_picture, Screen{}, {}, &error));
    EXPECT_NE(error.find("feh"), std::string::npos) << error;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{shown});
    EXPECT_EQ(test::readFile(shown), "picture");

    // A relative picture path is refused.
    EXPECT_FALSE(copying.setImage("relative.jpg", Screen{}, {}, &error));
}
