/*
 * These tests cover the offline fallback: the two- and four-digit formatters, how
 * applyCachedWallpaper picks between a cached RealSavLS picture and a bundled preset, and
 * offlineTick's dependence on the online flag. The Fallback fixture supplies a manual loop, a
 * temporary Library, a bundle of presets, one screen and a file backend. It fixes the present
 * moment with at(), so each case can read back from the desktop file which picture was set and
 * from sentEvents which event was sent.
 */
#include "engine/events.h"
#include "engine/fallback.h"
#include "engine/state.h"
#include "engine/store/archive_store.h"
#include "platform/dispatch/main_loop.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/workspace/file_backend.h"
#include "platform/workspace/testing.h"
#include "tests/engine/fixtures/picture_fixtures.h"
#include "tests/support/temp_library.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace veloran;

namespace {

const std::vector<std::string> kPresets{"0000", "0230", "0540", "0750", "1100", "1450", "1820", "2040"};

// A Library, a bundle whose presets hold their own names, one screen and the
// file backend; the desktop file's content tells which picture was set.
struct Fallback {
    dispatch::ManualLoop loop;
    test::TempLibrary temp;
    std::string desktopFile = temp.root() + "/desktop.jpg";

    Fallback()
    {
        std::map<std::string, std::string> resources;
        for (const auto& p : kPresets)
            resources[p + "Zun.jpg"] = p + "Zun";
        test::writeBundle(temp.root() + "/Fixture.app", resources);
        foundation::Bundle::setMainForTesting(temp.root() + "/Fixture.app");
        test::useOneScreen();
        workspace::setDesktopBackend(std::make_shared<workspace::FileBackend>(desktopFile));
        // An empty RealSavLS folder exists from the start, so an empty cache means no candidates
        // rather than a missing folder.
        createFolder("RealSavLS", *libraryBase());
        // Events from earlier fixtures are cleared, so each case compares only its own.
        clearSentEvents();
    }
    // The fixed clock is removed so it does not leak into later tests.
    ~Fallback() { setPresentMomentSource(nullptr); }

    void at(int hour, int minute)
    {
        std::tm tm{};
        tm.tm_year = 2019 - 1900;
        // tm_mon counts from 0, so 4 is May; timegm reads the fields as UTC.
        tm.tm_mon = 4;
        tm.tm_mday = 15;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        const auto moment = std::chrono::system_clock::from_time_t(timegm(&tm));
        setPresentMomentSource([moment] { return moment; });
    }
    void cache(const std::string& name) { foundation::writeFileAtomically(temp.path("RealSavLS/" + name), name); }
    // "(nothing)" stands for a desktop file that was never written.
    std::string shown() const { return foundation::readFile(desktopFile).value_or("(nothing)"); }
};

} // namespace

TEST(Formatters, TwoAndFourDigitTexts)
{
    EXPECT_EQ(twoDigitText(0), "00");
    EXPECT_EQ(twoDigitText(5), "05");
    EXPECT_EQ(twoDigitText(12), "12");
    // Values outside the width give zeros, while -5 keeps its sign: these tests pin down both
    // behaviours as they are.
    EXPECT_EQ(twoDigitText(123), "00");
    EXPECT_EQ(twoDigitText(-5), "-5");
    EXPECT_EQ(fourDigitText(0), "0000");
    EXPECT_EQ(fourDigitText(5), "0005");
    EXPECT_EQ(fourDigitText(30), "0030");
    EXPECT_EQ(fourDigitText(230), "0230");
    EXPECT_EQ(fourDigitText(2040), "2040");
    EXPECT_EQ(fourDigitText(12345), "0000");
}

TEST(CachedWallpaper, ClockCasesThresholdAndNames)
{
    struct Case {
        int hour, minute;
        std::vector<std::string> files;
        std::string shown;
        std::string event;
    };
    const std::string cached = "准备离线缓存壁纸", preset = "准备预设壁纸";
    const std::vector<Case> cases{
        {3, 5, {}, "0230Zun", preset},                            // targets 145 and 135
        {3, 5, {"0220.jpg"}, "0230Zun", preset},                  // 75 away: too near
        {3, 5, {"1450.jpg"}, "1450.jpg", cached},                 // 1305 away
        {3, 5, {"1450.jpg", "0220.jpg"}, "0230Zun", preset},      // the nearest decides
        {2, 20, {"0820.jpg"}, "0000Zun", preset},                 // 720: still the preset (50)
        {2, 20, {"0830.jpg"}, "0830.jpg", cached},                // 730
        {2, 45, {}, "0000Zun", preset},                           // 115 from 0 and 230: the first wins
        {21, 0, {}, "1820Zun", preset},                           // 110 from 1820 and 2040
        {1, 10, {"0010.jpg"}, "0010.jpg", cached},                // 2350 to 10: 2340, no wrap
        {3, 5, {"930.jpg"}, "(nothing)", cached},                 // addressed as 0930.jpg
        {3, 5, {"notes.jpg.txt", "0220.JPG"}, "0230Zun", preset}, // neither counts
        {21, 0, {"+-5.jpg"}, "1820Zun", preset},                  // two signs: no number
        // Far beyond any time of day: never nearest, so the cached path
        // runs with 0 and addresses RealSavLS/0000.jpg, which is not there.
        {3, 5, {"-9223372036854775808.jpg"}, "(nothing)", cached},
    };
    // Each case gets a fresh fixture, so cached files and events do not carry over between cases.
    for (const Case& c : cases) {
        Fallback f;
        f.at(c.hour, c.minute);
        for (const auto& name : c.files)
            f.cache(name);
        applyCachedWallpaper();
        EXPECT_EQ(f.shown(), c.shown) << c.hour << ":" << c.minute;
        EXPECT_EQ(sentEvents(), std::vector<std::string>{c.event}) << c.hour << ":" << c.minute;
    }
}

TEST(CachedWallpaper, EqualDistancesGoToTheFirstInTheListing)
{
    Fallback f;
    f.at(13, 20); // target 1200: 0400 and 2000 both 800 away
    f.cache("0400.jpg");
    f.cache("2000.jpg");
    // The listing is read before the call so its first entry can be compared with the tie's
    // winner.
    const auto listing = listFolder("RealSavLS", *libraryBase());
    applyCachedWallpaper();
    EXPECT_EQ(f.shown(), listing.front());
}

TEST(CachedWallpaper, NoMainScreenSendsTheEventAndSetsNothing)
{
    Fallback f;
    f.at(3, 5);
    // With an empty screen list and no main screen, the preset event is still sent but nothing is
    // written.
    workspace::setScreensForTesting(std::vector<workspace::Screen>{}, std::nullopt);
    applyCachedWallpaper();
    EXPECT_EQ(f.shown(), "(nothing)");
    EXPECT_EQ(sentEvents(), std::vector<std::string>{"准备预设壁纸"});
}

TEST(OfflineTick, ActsOnlyWhileOffline)
{
    Fallback f;
    f.at(3, 5);
    // online is a global flag. While it is true, offlineTick neither sets a picture nor sends an
    // event.
    online = true;
    offlineTick();
    EXPECT_EQ(f.shown(), "(nothing)");
    EXPECT_TRUE(sentEvents().empty());
    online = false;
    offlineTick();
    EXPECT_EQ(f.shown(), "0230Zun");
    EXPECT_EQ(sentEvents(), (std::vector<std::string>{"离线状态", "准备预设壁纸"}));
}
