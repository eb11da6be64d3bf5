#include "tests/engine/refresh/refresh_fixture.h"

#include "engine/events.h"
#include "engine/fallback.h"
#include "engine/timers/timer_registry.h"
#include "platform/foundation/bundle.h"
#include "platform/workspace/testing.h"

#include <QImage>

using namespace veloran;
using namespace veloran::test;
using Fault = FakeImageService::Fault;

namespace {
const std::string kStamp = "20190515024000";

std::string tilePath(int n)
{
    return FakeImageService::tilePath(kStamp, n / 8, n % 8);
}
} // namespace

class TileChainTest : public RefreshTest {
protected:
    std::string url(int n) { return tileAddresses(may15())[n]; }
    bool answered(int n) { return service.requestCount(tilePath(n)) > 0; }
    // The built bundle, one screen and the file backend; gives the desktop file.
    std::string useBundleAndFileDesktop()
    {
        foundation::Bundle::setMainForTesting(VELORAN_BUILD_DIR "/Veloran.app");
        const std::string desk = library.root() + "/desk/current.jpg";
        ::setenv("VELORAN_DESKTOP", ("file:" + desk).c_str(), 1);
        workspace::Screen screen{"test", Rect(0, 0, 1920, 1080), Rect(0, 0, 1920, 1050)};
        workspace::setScreensForTesting(std::vector<workspace::Screen>{screen}, screen);
        return desk;
    }
};

TEST_F(TileChainTest, AWholeCycleEndsInAWallpaper)
{
    const std::string desk = useBundleAndFileDesktop();
    // A page that is no picture, with a good status, is stored like one and
    // the chain goes on.
    service.setFault(tilePath(9), Fault::respond(200, "<html>gone</html>"));

    startDownload(may15());
    ASSERT_TRUE(loop.runUntil([&] { return !busy; }, std::chrono::seconds(120)));
    loop.advance(dispatch::seconds(1)); // the one-shot that reports the shown wallpaper
    loop.runUntilIdle();

    EXPECT_EQ(tileRequests(), 64u);
    EXPECT_EQ(foundation::readFile(library.path("PicRE/9.png")), "<html>gone</html>");
    EXPECT_EQ(read("SDPSCLast"), ArchiveValue(kStamp));
    EXPECT_EQ(read("isBOX"), ArchiveValue(false));
    EXPECT_TRUE(online);
    EXPECT_EQ(view.statuses.back(), "已显示最新图像");
    QImage wallpaper(QString::fromStdString(desk));
    ASSERT_FALSE(wallpaper.isNull()) << "the desktop picture was set";
    EXPECT_EQ(wallpaper.size(), QSize(4400, 2750));
    EXPECT_TRUE(timerRegistry().timerContainer.empty()) << "every watchdog stopped";

    // The same image again: nothing more is fetched.
    startDownload(may15());
    loop.runUntilIdle();
    EXPECT_EQ(tileRequests(), 64u);
}

TEST_F(TileChainTest, ATransportFailureEndsTheCycle)
{
    service.setFault(tilePath(5), Fault::drop());
    startDownload(may15());
    ASSERT_TRUE(loop.runUntil([&] { return !busy; }));
    loop.runUntilIdle();
    EXPECT_FALSE(online);
    auto tiles = listFolder("PicRE/", base());
    std::sort(tiles.begin(), tiles.end());
    EXPECT_EQ(tiles, (std::vector<std::string>{"0.png", "1.png", "2.png", "3.png", "4.png"}));
    EXPECT_EQ(read("isBOX"), ArchiveValue(true));
    EXPECT_EQ(read("SDPLast"), ArchiveValue(kStamp));
    EXPECT_FALSE(exists("SDPSCLast"));
    EXPECT_EQ(view.statuses, std::vector<std::string>{"正在涓流卫星资源..."});
    EXPECT_FALSE(timerRegistry().isLive(url(5) + "5")) << "the failed tile's watchdog stops with it";

    // A newer cycle is never cut short by the old tile's watchdog.
    service.setFault(FakeImageService::tilePath("20190515025000", 0, 0), Fault::stall());
    online = true;
    startDownload(dateParts("2019", "05", "15", "02", "50", "00"));
    loop.advance(dispatch::seconds(11));
    EXPECT_TRUE(busy);
    EXPECT_TRUE(online);
}

TEST_F(TileChainTest, ErrorStatusesEndTheCycleAndTheNextImageCompletes)
{
    const std::string desk = useBundleAndFileDesktop();
    clearSentEvents();

    // The index is out before its tiles: every tile answers 404.
    for (int n = 0; n < 64; ++n)
        service.setFault(tilePath(n), Fault::respond(404, "<html>not yet</html>"));
    ::testing::internal::CaptureStdout();
    startDownload(may15());
    const bool ended = loop.runUntil([&] { return !busy; });
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_NE(out.find("\ntile not downloaded: " + url(0) + ": status 404\n"), std::string::npos) << out;
    loop.advance(dispatch::seconds(1));
    loop.runUntilIdle();
    EXPECT_EQ(tileRequests(), 1u) << "the first error ends the cycle";
    EXPECT_FALSE(exists("SDPSCLast"));
    EXPECT_FALSE(exists("RealSav"));
    EXPECT_FALSE(foundation::fileExists(desk)) << "no black Earth set as the desktop picture";
    EXPECT_FALSE(online);
    EXPECT_TRUE(timerRegistry().timerContainer.empty());
    const auto events = sentEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "完成渲染"), 0);

    // A later image still completes, and with it the program counts as online
    // again: the offline fallback leaves the new picture in place.
    const std::string later = "20190515025000";
    startDownload(dateParts("2019", "05", "15", "02", "50", "00"));
    ASSERT_TRUE(loop.runUntil([&] { return !busy; }, std::chrono::seconds(120)));
    loop.advance(dispatch::seconds(1));
    loop.runUntilIdle();
    EXPECT_EQ(read("SDPSCLast"), ArchiveValue(later));
    EXPECT_TRUE(online);
    const auto shown = foundation::readFile(desk);
    ASSERT_TRUE(shown && !shown->empty());
    clearSentEvents();
    offlineTick();
    EXPECT_TRUE(sentEvents().empty());
    EXPECT_EQ(foundation::readFile(desk), shown) << "no cached or preset picture replaced it";
}

TEST_F(TileChainTest, AStalledTileIsSuspendedSixTimesThenGivenUp)
{
    service.setFault(tilePath(0), Fault::stall());
    const std::string watchdog = url(0) + "AK";
    startDownload(may15());
    ASSERT_TRUE(loop.runUntil([&] { return answered(0); }));

    const auto start = dispatch::now();
    auto advanceTo = [&](double seconds) { loop.advance(start + dispatch::seconds(seconds) - dispatch::now()); };
    for (int tick = 1; tick <= 6; ++tick) {
        SCOPED_TRACE(tick);
        advanceTo(12.0 * tick - 0.5);
        EXPECT_FALSE(timerRegistry().isLive(watchdog + "add"));
        advanceTo(12.0 * tick + 0.5); // a stall at every tick
        EXPECT_TRUE(timerRegistry().isLive(watchdog + "add")) << "suspended, resume in 2 s";
        EXPECT_TRUE(busy);
    }
    ::testing::internal::CaptureStdout();
    advanceTo(84.5); // six resumes done
    const bool failed = loop.runUntil([&] { return !online; });
    loop.runUntilIdle();
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(failed) << "the cancelled request's answer fails";
    EXPECT_EQ(out, "tile not downloaded: " + url(0) + ": given up after 6 stalls\n") << "said once";
    EXPECT_FALSE(busy);
    EXPECT_FALSE(timerRegistry().isLive(watchdog));
    EXPECT_TRUE(listFolder("PicRE/", base()).empty());
}

TEST_F(TileChainTest, SuspendReallyPausesTheTransfer)
{
    // A slow tile, suspended by hand through the watchdog's path: nothing
    // arrives while it waits, and it completes after the resume.
    service.setFault(tilePath(0), Fault::slow(64, std::chrono::milliseconds(20)));
    service.setFault(tilePath(1), Fault::stall());
    startDownload(may15());
    loop.advance(dispatch::seconds(12.1)); // progress is far below 0.1 per tick: a stall
    ASSERT_TRUE(timerRegistry().isLive(url(0) + "AKadd"));
    loop.runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(foundation::fileExists(library.path("PicRE/0.png"))) << "nothing moves while suspended";
    loop.advance(dispatch::seconds(2)); // resume
    ASSERT_TRUE(loop.runUntil([&] { return foundation::fileExists(library.path("PicRE/0.png")); }));
    EXPECT_EQ(foundation::readFile(library.path("PicRE/0.png")), FakeImageService::tilePNG(0, 0));
}

TEST(TileWatchdog, StallRule)
{
    dispatch::ManualLoop loop;
    struct Case {
        double first, second;
        bool firstStalls, secondStalls;
    };
    const Case cases[] = {
        {0.05, 0.2, true, false},  // 0.05 short of a tenth; then 0.2 - 0.0 is not
        {0.1, 0.15, false, true},  // exactly a tenth is no stall; then only 0.05 more
        {0.5, 0.75, false, false}, // (0.6 - 0.5 falls just short of 0.1 in binary)
    };
    for (const Case& c : cases) {
        auto retries = makeBox<int64_t>(0);
        auto watching = makeBox(true);
        auto progress = makeBox(0.0);
        auto last = makeBox(0.0);
        const std::string url = "https://tiles/x_1_2.png";
        auto tick = [&] { tileWatchdog(retries, url, "10", RequestRef(), watching, progress, last); };

        *progress = c.first;
        tick();
        EXPECT_EQ(!*watching, c.firstStalls);
        EXPECT_EQ(timerRegistry().isLive(url + "10add"), c.firstStalls) << "resume timer named after the tile";
        loop.advance(dispatch::seconds(2));
        EXPECT_TRUE(*watching);
        EXPECT_EQ(*retries, c.firstStalls ? 1 : 0);
        EXPECT_EQ(*last, c.firstStalls ? 0.0 : c.first);

        *progress = c.second;
        tick();
        EXPECT_EQ(!*watching, c.secondStalls);
        loop.advance(dispatch::seconds(2));
    }
}

TEST(TileWatchdog, SixResumesAbortWhateverTheProgress)
{
    dispatch::ManualLoop loop;
    for (bool firstTile : {true, false}) {
        busy = true;
        online = true;
        auto retries = makeBox<int64_t>(6);
        auto watching = makeBox(true);
        auto progress = makeBox(0.9);
        auto last = makeBox(0.0);
        auto name = makeBox(std::string("https://tiles/x_0_0.pngAK"));
        timerRegistry().scheduleAfterInterval(
            *name, dispatch::mainQueue(), true, [] {}, 12);
        if (firstTile)
            firstTileWatchdog(retries, name, RequestRef(), watching, progress, last);
        else
            tileWatchdog(retries, "https://tiles/x_0_0.png", "AK", RequestRef(), watching, progress, last);
        EXPECT_FALSE(busy);
        EXPECT_EQ(online, firstTile) << "only tiles after the first clear online";
        EXPECT_FALSE(timerRegistry().isLive(*name));
    }
}
