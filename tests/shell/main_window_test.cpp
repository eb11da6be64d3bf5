/*
 * Checks the main window after load: the frames of 更新按键 and the video view, and the reachable and
 * unreachable handlers with their effect on online, the 网络 and 卫星 colours and SDPLast. It also
 * covers how SetA, SetB and a running helper set the two switches, the delayed first-run welcome
 * window, the stop cases of 视频区域, fireCentredFrame, and the chrome and draggable views of the
 * windows. The handlers are static and take a weak_ptr to the controller, so they are also tested
 * against a controller that has been freed.
 */
#include "tests/shell/shell_fixture.h"

#include "platform/workspace/launch.h"
#include "platform/workspace/running_apps.h"
#include "shell/window_chrome.h"

using namespace veloran;
using namespace veloran::test;
using shell::amberColour;
using shell::greenColour;
using shell::redColour;

namespace {

// Label texts for the on and off states, compared against both status labels.
const QString kOn = QStringLiteral("开启");
const QString kOff = QStringLiteral("关闭");

} // namespace

TEST_F(ShellTest, LoadedWindowHasItsIndicatorVideoAndParkedUpdateButton)
{
    reachable = false;
    openMainWindow();
    auto& vc = main();
    EXPECT_EQ(ui::frame(vc.更新按键).origin, (Point{-116, 419}));
    // Frames are compared exactly; the player layer fills the 461x461 view from origin zero in the
    // view's own coordinates.
    EXPECT_EQ(ui::frame(vc.视图.get()), Rect(44, 94, 461, 461));
    EXPECT_EQ(ui::superview(vc.视图.get()), vc.视频层);
    ASSERT_TRUE(vc.视图->播放层);
    EXPECT_EQ(vc.视图->播放层->geometry(), QRect(0, 0, 461, 461));
    EXPECT_EQ(vc.视图->播放层->videoGravity(), media::VideoGravity::ResizeAspect);
    EXPECT_FALSE(vc.视图->播放层->masksToBounds());
    EXPECT_TRUE(vc.视图->播放器->isPlaying());
    EXPECT_EQ(vc.大视图, vc.view());
    // The window is the storyboard's WIND.
    EXPECT_NE(dynamic_cast<WIND*>(vc.window()->controller().get()), nullptr);
}

TEST_F(ShellTest, ReachableReportPaintsGreenAndRestartsThePoll)
{
    // online is cleared first so that the reachable report's setting of it can be seen.
    online = false;
    ::testing::internal::CaptureStdout();
    openMainWindow();
    EXPECT_TRUE(online);
    EXPECT_EQ(main().网络->fillColor(), greenColour());
    EXPECT_TRUE(timerRegistry().isLive("后台任务"));
    // Its first tick runs at once, without the launch's trace line.
    ASSERT_TRUE(loop.runUntil([&] { return main().卫星->fillColor() == greenColour(); }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // A poll started by the reachable report prints the date line but not the launch's "检测是否存在"
    // trace.
    EXPECT_EQ(out.find("检测是否存在"), std::string::npos);
    EXPECT_NE(out.find("2019-05-15 02:40:00 \n"), std::string::npos);

    // Each report restarts the poll with a check at once.
    const size_t before = service.requestCount(FakeImageService::kIndexPath);
    // Calling the handler again issues a new index request at once and starts no second timer.
    shell::ViewController::reachableHandler(shell::mainViewController());
    pump();
    EXPECT_TRUE(loop.runUntil([&] { return service.requestCount(FakeImageService::kIndexPath) > before; }));
    EXPECT_FALSE(timerRegistry().isLive("后台任务0"));
}

TEST_F(ShellTest, UnreachableReportRemovesTheStartMarkOnlyWhileATileDownloads)
{
    reachable = false;
    struct Row {
        const char* what;
        std::optional<ArchiveValue> isBOX;
        bool removed;
    };
    // SDPLast goes only when isBOX is stored as bool true; the string "true" and an absent flag
    // both leave it in place.
    const Row rows[] = {
        {"downloading", true, true},
        {"not downloading", false, false},
        {"no flag", std::nullopt, false},
        {"flag of another kind", std::string("true"), false},
    };
    openMainWindow();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each round rewrites SDPLast, removes isBOX and sets online true, so the handler's
        // clearing of it shows.
        put("SDPLast", std::string("20190515024000"));
        foundation::removeItem(path("isBOX"));
        if (row.isBOX)
            put("isBOX", *row.isBOX);
        online = true;
        ::testing::internal::CaptureStdout();
        shell::ViewController::unreachableHandler(shell::mainViewController());
        // Exactly one line is printed per report.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "无链接\n");
        EXPECT_EQ(exists("SDPLast"), !row.removed);
        EXPECT_FALSE(online);
    }
}

TEST_F(ShellTest, UnreachableAfterTheWindowClosedStillWritesTheWindow)
{
    openMainWindow();
    EXPECT_EQ(main().网络->fillColor(), greenColour());
    const auto controller = shell::mainViewController();
    ui::Window::all().front()->close();
    pump();
    reachable = false;
    // The window is closed before 5 seconds of loop time pass with reachable false. The
    // unreachable report must still write the status text and the red colours into the closed
    // window's controller.
    loop.advance(dispatch::seconds(5));
    pump();
    EXPECT_FALSE(online);
    EXPECT_EQ(controller->状态->stringValue(), QStringLiteral("无网络, 将使用缓存文件"));
    EXPECT_EQ(controller->网络->fillColor(), redColour());
    EXPECT_EQ(controller->卫星->fillColor(), redColour());
}

TEST_F(ShellTest, HandlersOfAFreedControllerOnlySetTheFlag)
{
    // A default weak_ptr never pointed at a controller. The handlers then only flip online: no
    // poll timer starts and firstRunCheck writes no YDK-INFO mark.
    std::weak_ptr<shell::ViewController> gone;
    online = false;
    shell::ViewController::reachableHandler(gone);
    EXPECT_TRUE(online);
    EXPECT_FALSE(timerRegistry().isLive("后台任务"));
    shell::ViewController::unreachableHandler(gone);
    EXPECT_FALSE(online);
    shell::ViewController::firstRunCheck(gone);
    pump();
    EXPECT_FALSE(exists("YDK-INFO"));
}

TEST_F(ShellTest, RestoreShowsTheSwitchesAsStoredAndRunning)
{
    struct Row {
        const char* what;
        std::optional<ArchiveValue> setA, setB;
        bool quilletRunsBefore;
        bool cacheOn, launchOn, entryWritten;
    };
    // cacheOn is false only when SetA is stored as bool false; a string such as "no" still shows
    // on. launchOn follows whether the helper ran before load, and entryWritten follows SetB,
    // where nothing stored counts as true. The helper runs after load unless neither holds.
    const Row rows[] = {
        // Enabling starts the launcher, yet the switch shows it as it was
        // when the window loaded.
        {"nothing stored", std::nullopt, std::nullopt, false, true, false, true},
        {"both true", true, true, false, true, false, true},
        {"cache off", false, true, false, false, false, true},
        {"cache of another kind", std::string("no"), true, false, true, false, true},
        {"launch on, launcher runs", true, true, true, true, true, true},
        {"launch off, launcher idle", true, false, false, true, false, false},
        {"launch off, launcher runs", true, false, true, true, true, false},
    };
    reachable = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts with no helper running, no autostart entry and no SetA or SetB.
        for (const auto& quillet : workspace::runningApplicationsWithIdentifier(kHelper))
            workspace::terminateApplication(quillet);
        foundation::removeItem(autostartEntry());
        foundation::removeItem(path("SetA"));
        foundation::removeItem(path("SetB"));
        if (row.setA)
            put("SetA", *row.setA);
        if (row.setB)
            put("SetB", *row.setB);
        if (row.quilletRunsBefore) {
            workspace::launchApplication(bundle + "/Contents/Library/LoginItems/Quillet.app");
            // Waits until the helper is listed as running, so the window loads with it present.
            ASSERT_TRUE(
                AppSandbox::waitFor([&] { return !workspace::runningApplicationsWithIdentifier(kHelper).empty(); }));
        }
        auto wc = openMainWindow();
        auto& vc = main();
        EXPECT_EQ(vc.缓存状态->stringValue(), row.cacheOn ? kOn : kOff);
        EXPECT_EQ(vc.缓存开关->state() == ui::Button::State::On, row.cacheOn);
        EXPECT_EQ(vc.缓存开关->imageName(), row.cacheOn ? "NSStatusAvailable" : "NSStatusUnavailable");
        EXPECT_EQ(vc.启动状态->stringValue(), row.launchOn ? kOn : kOff);
        EXPECT_EQ(vc.启动开关->state() == ui::Button::State::On, row.launchOn);
        EXPECT_EQ(vc.启动开关->imageName(), row.launchOn ? "NSStatusAvailable" : "NSStatusUnavailable");
        EXPECT_EQ(foundation::fileExists(autostartEntry()), row.entryWritten);
        EXPECT_EQ(workspace::runningApplicationsWithIdentifier(kHelper).empty(),
                  !row.entryWritten && !row.quilletRunsBefore);
        // Closes and pumps so that the next row loads a fresh window.
        wc->window()->close();
        pump();
    }
}

TEST_F(ShellTest, FirstRunShowsWelcomeAppliesAPictureAndMarksOnce)
{
    reachable = false;
    // SetB false keeps the first run from writing the login item.
    put("SetB", false);
    openMainWindow();
    const size_t windows = ui::Window::all().size();
    // No welcome window after 2 s; it must appear by 3 s.
    loop.advance(dispatch::seconds(2));
    pump();
    EXPECT_EQ(ui::Window::all().size(), windows);
    loop.advance(dispatch::seconds(1));
    pump();
    ASSERT_EQ(ui::Window::all().size(), windows + 1);
    EXPECT_EQ(ui::Window::all().back()->controller()->identifier(), QStringLiteral("Welcome"));
    EXPECT_TRUE(ui::Window::all().back()->isVisible());
    // The mark written is the string "DEC", the same value ActionsTest stores to skip the welcome
    // window.
    EXPECT_EQ(readWhenWritten("YDK-INFO"), ArchiveValue(std::string("DEC")));
    ASSERT_TRUE(loop.runUntil([&] { return foundation::fileExists(desktopFile); }));
    // SetB false: the login item stays off.
    EXPECT_FALSE(foundation::fileExists(autostartEntry()));

    // A later main window finds the mark.
    foundation::removeItem(desktopFile);
    openMainWindow();
    loop.advance(dispatch::seconds(3));
    pump();
    EXPECT_EQ(ui::Window::all().size(), windows + 2);
    EXPECT_FALSE(foundation::fileExists(desktopFile));
}

TEST_F(ShellTest, VideoStopCases)
{
    // Never played: only leaves its superview, twice over.
    QWidget host;
    // A view that never played: stopVideo detaches it, and a second call leaves it detached with
    // no player.
    视频区域 idle;
    ui::addSubview(&host, &idle);
    idle.stopVideo();
    EXPECT_EQ(ui::superview(&idle), nullptr);
    idle.stopVideo();
    EXPECT_EQ(idle.播放器, nullptr);

    // Playing: the player objects go, the layer stays inside the view.
    视频区域 playing;
    ui::setFrame(&playing, Rect(44, 94, 461, 461));
    ui::addSubview(&host, &playing);
    playing.playVideo(QUrl::fromLocalFile(QString::fromStdString(bundle + "/Contents/Resources/earth.mp4")));
    ASSERT_TRUE(playing.播放层);
    media::PlayerLayer* layer = playing.播放层;
    ui::setFrame(&playing, Rect(0, 0, 200, 100));
    // The layer geometry is set once when playback starts and does not follow later frame changes.
    EXPECT_EQ(layer->geometry(), QRect(0, 0, 461, 461)); // set once
    // This copy keeps the player alive so the test can see afterwards that it stopped and has no
    // current item. The layer stays a child of the view, while 播放层 is cleared.
    const auto player = playing.播放器;
    playing.stopVideo();
    EXPECT_EQ(playing.播放器, nullptr);
    EXPECT_EQ(playing.播放内容, nullptr);
    EXPECT_FALSE(playing.播放层);
    EXPECT_EQ(layer->parentWidget(), &playing);
    EXPECT_EQ(ui::superview(&playing), nullptr);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->currentItem(), nullptr);
}

TEST(FireFrame, CentredInTheVisibleSizeFromTheOrigin)
{
    // The result is centred in the visible size and ignores both origins. Width: (1440-400)/2 =
    // 520. Height: (797-300)/2 = 248.5, not offset by 80. In the second case, (1920-400)/2 = 760
    // ignores the x of 1440.
    EXPECT_EQ(shell::fireCentredFrame(Rect(0, 80, 1440, 797), Rect(100, 100, 400, 300)), Rect(520, 248.5, 400, 300));
    EXPECT_EQ(shell::fireCentredFrame(Rect(1440, 0, 1920, 1050), Rect(0, 0, 400, 300)), Rect(760, 375, 400, 300));
}

TEST_F(ShellTest, WindowChromeOfBothControllers)
{
    openMainWindow();
    ui::Window* main = ui::Window::all().front();
    // Only the close button is shown; the window has a black background and moves by dragging its
    // background.
    EXPECT_FALSE(main->isStandardButtonHidden(ui::StandardWindowButton::Close));
    EXPECT_TRUE(main->isStandardButtonHidden(ui::StandardWindowButton::Zoom));
    EXPECT_TRUE(main->isStandardButtonHidden(ui::StandardWindowButton::Miniaturize));
    EXPECT_EQ(main->backgroundColor(), QColor(Qt::black));
    EXPECT_TRUE(main->isMovableByWindowBackground());

    // The "Quit" controller must be a Fire. Its window is frameless at level 1000, and its frame
    // already equals the fireCentredFrame of its screen's visible frame.
    auto quit = ui::Storyboard::named(QStringLiteral("Main")).instantiateController(QStringLiteral("Quit"));
    ASSERT_TRUE(quit && dynamic_cast<Fire*>(quit.get()));
    ui::Window* w = quit->window();
    EXPECT_TRUE(w->isFrameless());
    EXPECT_TRUE(w->isMovableByWindowBackground());
    EXPECT_EQ(w->level(), 1000);
    const auto screen = w->screen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(w->frame(), shell::fireCentredFrame(screen->visibleFrame, w->frame()));
}

TEST_F(ShellTest, DraggableViewsLetTheWindowMove)
{
    openMainWindow();
    // Each draggable view reports mouseDownCanMoveWindow true, including a freshly made 可拖动BOX.
    EXPECT_TRUE(main().视频层->mouseDownCanMoveWindow());
    auto* glass = dynamic_cast<可拖动毛玻璃*>(main().毛玻璃);
    ASSERT_NE(glass, nullptr);
    EXPECT_TRUE(glass->mouseDownCanMoveWindow());
    EXPECT_TRUE(可拖动BOX().mouseDownCanMoveWindow());
}
