/*
 * Tests the scene table and the wallpaper stage that selectScene runs after stitching. sceneFor
 * maps an hhmm time to an overlay name, a cloud opacity and a y-up Earth frame, or to nothing in
 * the gaps between windows. selectScene composes the stitched RealSav picture into a 4400 × 2750
 * wallpaper under RealSavLS, hands it to the desktop backend, then keeps or removes files
 * depending on the outcome and the SetA switch. Cycle prepares the bundle, one screen, a recording
 * desktop and view, and the stitched picture, and sets busy, which each path must clear.
 */
#include "engine/events.h"
#include "engine/state.h"
#include "engine/store/archive_store.h"
#include "engine/wallpaper.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_loop.h"
#include "platform/foundation/files.h"
#include "platform/workspace/testing.h"
#include "tests/engine/fixtures/picture_fixtures.h"
#include "tests/support/temp_library.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>

using namespace veloran;
using dispatch::ManualLoop;

namespace {

QImage decoded(const std::string& path)
{
    auto bytes = foundation::readFile(path);
    return bytes ? QImage::fromData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()))) : QImage();
}

// One wallpaper cycle's surroundings: Library, bundle, screen, desktop,
// status line, the stitched picture of `frameTime`.
struct Cycle {
    ManualLoop loop;
    test::TempLibrary temp;
    test::RecordingView view;
    std::shared_ptr<test::RecordingDesktop> desktop = std::make_shared<test::RecordingDesktop>();

    explicit Cycle(const std::string& frameTime, QColor earth = Qt::red)
    {
        test::useWallpaperBundle();
        test::useOneScreen();
        workspace::setDesktopBackend(desktop);
        setMainViewController(&view);
        clearSentEvents();
        createFolder("RealSav", *libraryBase());
        // The stitched picture is a single colour so that wallpaper pixels can be traced back to
        // the Earth.
        test::writePicture(temp.path("RealSav/" + frameTime + ".jpg"), test::solidImage(4400, 4400, earth), "jpg");
        busy = true;
    }
    // The global controller points at view, so it is cleared before the members are destroyed.
    ~Cycle() { setMainViewController(nullptr); }
};

// Colour of `under` beneath the overlay drawn four times at alpha a.
QColor underOverlay(QColor under)
{
    const double a = test::kOverlayAlpha / 255.0;
    // Four layers each covering a leave 1 − (1 − a)⁴ of the white overlay showing; with a = 0.5
    // that is 0.9375, so a black channel becomes lround(239.06) = 239.
    const double shown = 1 - std::pow(1 - a, 4);
    auto mix = [shown](int c) { return int(std::lround(255 * shown + c * (1 - shown))); };
    return QColor(mix(under.red()), mix(under.green()), mix(under.blue()));
}

} // namespace

TEST(SceneTable, WindowsBoundsAndGaps)
{
    struct Case {
        long t;
        const char* overlay; // nullptr: no scene
        double opacity;
        Rect earth;
    };
    const Rect night(91, -1589, 4219, 4219);
    // Windows include both bounds except the last, where 2230 already belongs to night, which
    // wraps past midnight; times in the gaps, such as 531, 721 and 1815, and negative times have
    // no scene.
    const std::vector<Case> cases{
        {0, "0", 0, night},
        {530, "0", 0, night},
        {531, nullptr, 0, {}},
        {539, nullptr, 0, {}},
        {540, "0540-0720", 0.3, Rect(950.28, -2600.28, 5197.5, 5197.5)},
        {720, "0540-0720", 0.3, Rect(950.28, -2600.28, 5197.5, 5197.5)},
        {721, nullptr, 0, {}},
        {730, "0730-1050", 0.07, Rect(2490.28, -825, 4400, 4400)},
        {1050, "0730-1050", 0.07, Rect(2490.28, -825, 4400, 4400)},
        {1051, nullptr, 0, {}},
        {1100, "1100-1350", 0.3, Rect(672.22, 268.89, 3963.06, 3963.06)},
        {1350, "1100-1350", 0.3, Rect(672.22, 268.89, 3963.06, 3963.06)},
        {1399, nullptr, 0, {}},
        {1400, "1400-1440", 0.3, Rect(61.1, 0.5, 4281, 4235)},
        {1440, "1400-1440", 0.3, Rect(61.1, 0.5, 4281, 4235)},
        {1449, nullptr, 0, {}},
        {1450, "1450-1810", 0.3, Rect(-293.33, 271.94, 3963.06, 3963.06)},
        {1810, "1450-1810", 0.3, Rect(-293.33, 271.94, 3963.06, 3963.06)},
        {1815, nullptr, 0, {}},
        {1820, "1820-2030", 0.3, Rect(-2090, -577.5, 3963.06, 3963.06)},
        {2030, "1820-2030", 0.3, Rect(-2090, -577.5, 3963.06, 3963.06)},
        {2035, nullptr, 0, {}},
        {2040, "2040-2230", 0.3, Rect(-1604.17, -2627.78, 5197.5, 5197.5)},
        {2220, "2040-2230", 0.3, Rect(-1604.17, -2627.78, 5197.5, 5197.5)},
        {2229, "2040-2230", 0.3, Rect(-1604.17, -2627.78, 5197.5, 5197.5)},
        {2230, "0", 0, night},
        {2350, "0", 0, night},
        {-10, nullptr, 0, {}},
    };
    for (const Case& c : cases) {
        auto scene = sceneFor(c.t);
        ASSERT_EQ(scene.has_value(), c.overlay != nullptr) << c.t;
        if (!scene)
            continue;
        EXPECT_EQ(scene->overlayName, c.overlay) << c.t;
        EXPECT_EQ(scene->cloudOpacity, c.opacity) << c.t;
        // Opacity and frame are compared exactly, so table values must match to the digit.
        EXPECT_EQ(scene->earthFrame, c.earth) << c.t;
    }
}

TEST(Wallpaper, FrameTimeWithoutASceneEndsTheCycle)
{
    ManualLoop loop;
    test::TempLibrary temp;
    clearSentEvents();
    // Times inside a gap, non-digits, a path and a negative value all end the cycle without
    // writing RealSavLS or sending events.
    for (const std::string frameTime : {"0535", "1815", "12a4", "../../x", "-100"}) {
        busy = true;
        selectScene(frameTime);
        loop.runUntilIdle();
        EXPECT_FALSE(busy) << frameTime;
    }
    EXPECT_FALSE(foundation::fileExists(temp.path("RealSavLS")));
    EXPECT_TRUE(sentEvents().empty());
}

TEST(Wallpaper, ComposesRendersAndSetsTheDesktopPicture)
{
    Cycle cycle("1100");
    selectScene("1100");
    cycle.loop.runUntilIdle();

    QImage wallpaper = decoded(cycle.temp.path("RealSavLS/1100.jpg"));
    ASSERT_EQ(wallpaper.size(), QSize(4400, 2750));
    // Earth (672.22, 268.89, 3963.06²), y up: its bottom edge lies 268.89
    // above the canvas's, at row 2481 from the top. Clouds (white at 0.3 ×
    // 0.3) over it; the overlay's right half built up four times over all.
    const QColor earthWithClouds(255, 23, 23);
    struct Probe {
        int x, y;
        QColor expected;
        const char* what;
    };
    // x = 3000 lies in the right half of 4400, under the overlay; the tolerance of 8 absorbs JPEG
    // rounding.
    for (const Probe& p : std::vector<Probe>{
             {1500, 1000, earthWithClouds, "Earth and clouds, left half"},
             {1500, 2465, earthWithClouds, "just above the Earth's bottom edge"},
             {1500, 2500, test::kBkColour, "just below it"},
             {300, 1000, test::kBkColour, "left of the Earth"},
             {3000, 1000, underOverlay(earthWithClouds), "Earth under the overlay"},
             {3000, 2650, underOverlay(test::kBkColour), "BK under the overlay"},
         })
        EXPECT_TRUE(test::near(wallpaper.pixelColor(p.x, p.y), p.expected, 8))
            << p.what << ": " << wallpaper.pixelColor(p.x, p.y).name().toStdString();

    ASSERT_EQ(cycle.desktop->sets.size(), 1u);
    EXPECT_EQ(cycle.desktop->sets[0].file, cycle.temp.path("RealSavLS/1100.jpg"));
    EXPECT_EQ(cycle.desktop->sets[0].bytes, foundation::readFile(cycle.temp.path("RealSavLS/1100.jpg")));
    EXPECT_FALSE(foundation::fileExists(cycle.temp.path("RealSav/1100.jpg"))) << "the stitched picture is gone";
    EXPECT_EQ(listFolder("RealSavLS", *libraryBase()).size(), 1u) << "no temporary files left";

    // finishWallpaper ends the cycle before the status text follows 0.1 s on.
    EXPECT_FALSE(busy);
    EXPECT_TRUE(cycle.view.lines.empty());
    EXPECT_EQ(sentEvents(), std::vector<std::string>{"准备完成渲染"});
    cycle.loop.advance(dispatch::seconds(0.1));
    EXPECT_EQ(cycle.view.lines, std::vector<std::string>{"已显示最新图像"});
    EXPECT_EQ(sentEvents(), (std::vector<std::string>{"准备完成渲染", "完成渲染"}));
}

TEST(Wallpaper, Keeps0220AndRemovesTheWallpaperWhenTheCacheSwitchIsOff)
{
    Cycle cycle("0220");
    // SetA false turns the cache switch off; the save only lands once the loop runs, so that comes
    // before selectScene.
    saveArchive(false, "SetA", "", *libraryBase());
    cycle.loop.runUntilIdle();
    selectScene("0220");
    cycle.loop.runUntilIdle();

    ASSERT_EQ(cycle.desktop->sets.size(), 1u);
    QImage shown = QImage::fromData(QByteArray::fromStdString(cycle.desktop->sets[0].bytes));
    EXPECT_EQ(shown.size(), QSize(4400, 2750)) << "a whole picture was set before the removal";
    EXPECT_FALSE(foundation::fileExists(cycle.temp.path("RealSavLS/0220.jpg")));
    // The stitched 0220 stays even with the switch off.
    EXPECT_TRUE(foundation::fileExists(cycle.temp.path("RealSav/0220.jpg")));
    EXPECT_FALSE(busy);
}

TEST(Wallpaper, NoScreenOrNoOptionsLeavesTheDesktopAndEndsTheCycle)
{
    // Either no screen at all, or a desktop that offers no options, has to stop the cycle before
    // any set.
    for (bool noScreen : {true, false}) {
        Cycle cycle("0730");
        if (noScreen)
            workspace::setScreensForTesting(std::vector<workspace::Screen>{}, std::nullopt);
        else
            cycle.desktop->giveOptions = false;
        selectScene("0730");
        cycle.loop.runUntilIdle();
        // The extra second gives a deferred status line time to appear; none does.
        cycle.loop.advance(dispatch::seconds(1));

        EXPECT_EQ(sentEvents(), std::vector<std::string>{"准备完成渲染"});
        EXPECT_TRUE(cycle.desktop->sets.empty());
        EXPECT_TRUE(cycle.view.lines.empty());
        EXPECT_TRUE(foundation::fileExists(cycle.temp.path("RealSav/0730.jpg")));
        EXPECT_TRUE(foundation::fileExists(cycle.temp.path("RealSavLS/0730.jpg")));
        EXPECT_FALSE(busy);
    }
}

TEST(Wallpaper, ARefusedPictureKeepsBothFilesAndReportsNothing)
{
    Cycle cycle("1820");
    saveArchive(false, "SetA", "", *libraryBase()); // the cache switch off
    cycle.loop.runUntilIdle();
    // With refuse set, the desktop still records the request but the set fails.
    cycle.desktop->refuse = true;
    ::testing::internal::CaptureStdout();
    selectScene("1820");
    cycle.loop.runUntilIdle();
    cycle.loop.advance(dispatch::seconds(1));
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(cycle.desktop->sets.size(), 1u) << "the desktop was asked";
    // The failure reason is printed, though the status line and events stay as they were.
    EXPECT_NE(out.find("desktop picture not set: refused\n"), std::string::npos) << out;
    EXPECT_TRUE(foundation::fileExists(cycle.temp.path("RealSav/1820.jpg")));
    EXPECT_TRUE(foundation::fileExists(cycle.temp.path("RealSavLS/1820.jpg")));
    EXPECT_TRUE(cycle.view.lines.empty()) << "the status line stays as it was";
    EXPECT_EQ(sentEvents(), std::vector<std::string>{"准备完成渲染"});
    EXPECT_FALSE(busy);
}

TEST(Wallpaper, FailedWriteEndsTheCycleQuietly)
{
    Cycle cycle("1400");
    // A file named RealSavLS stops the wallpaper write, so nothing reaches the desktop and the
    // stitched file stays.
    ASSERT_TRUE(foundation::writeFileAtomically(cycle.temp.path("RealSavLS"), "in the way"));
    selectScene("1400");
    cycle.loop.runUntilIdle();
    cycle.loop.advance(dispatch::seconds(1));

    EXPECT_TRUE(sentEvents().empty());
    EXPECT_TRUE(cycle.desktop->sets.empty());
    EXPECT_TRUE(cycle.view.lines.empty());
    EXPECT_TRUE(foundation::fileExists(cycle.temp.path("RealSav/1400.jpg")));
    EXPECT_FALSE(busy);
}
