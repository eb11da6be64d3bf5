/*
 * Launches the app through a fresh AppDelegate and the "Main" storyboard against the fake image
 * service. The tests check the order of stdout traces, the status label and 卫星 colour, the named
 * timers in timerRegistry, and the index and tile request counts. They also cover a second
 * will-finish call, reopening after windows close, and closing the last window. launch() asserts
 * that app->launch succeeds before each test continues.
 */
#include "tests/shell/shell_fixture.h"

#include <QImage>

using namespace veloran;
using namespace veloran::test;
using shell::amberColour;
using shell::greenColour;

namespace {

// Stored as SDPSCLast for the first test and used as the stamp of the tile paths whose request
// counts must stay zero.
const std::string kStamp = "20190515024000";

// Whether the lines of `wanted` appear among the lines of `out`, in order.
bool linesInOrder(const std::string& out, const std::vector<std::string>& wanted)
{
    std::vector<std::string> lines;
    // Splits on '\n'; any text after the last newline is dropped, so an unterminated final line
    // never matches.
    for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(out.substr(start, end - start));
    auto at = lines.begin();
    for (const auto& line : wanted) {
        // The search resumes just after the previous match, so wanted lines must appear in order
        // but may have other lines between them. For example, "a\nx\nb\n" matches {a, b} but not
        // {b, a}.
        at = std::find(at, lines.end(), line);
        if (at == lines.end())
            return false;
        ++at;
    }
    return true;
}

class LaunchTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The delegate is set before any launch, so applicationWillFinishLaunching runs on this
        // instance.
        delegate = std::make_shared<shell::AppDelegate>();
        app->setDelegate(delegate);
    }
    void launch() { ASSERT_TRUE(app->launch(ui::Storyboard::named(QStringLiteral("Main")))); }
    std::shared_ptr<shell::AppDelegate> delegate;
};

} // namespace

TEST_F(LaunchTest, WillFinishThenTheFirstIndexCheckInOrder)
{
    // Fetched by an earlier run: the check ends by showing that it is current.
    put("SDPSCLast", kStamp);
    EXPECT_EQ(delegate->是否激活, 0);
    ::testing::internal::CaptureStdout();
    launch();
    EXPECT_EQ(delegate->是否激活, 1);
    EXPECT_EQ(main().状态->stringValue(), QStringLiteral("正在检测..."));
    EXPECT_EQ(main().卫星->fillColor(), amberColour());
    EXPECT_TRUE(timerRegistry().isLive("后台任务"));
    EXPECT_TRUE(timerRegistry().isLive("离线检测"));

    pump();
    // ASSERT so that a timeout stops the test before the output and colour checks.
    ASSERT_TRUE(loop.runUntil([&] { return main().状态->stringValue() == QStringLiteral("已显示最新图像"); }));
    pump();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The date trace carries the trailing space, the same form cutDateParts receives.
    EXPECT_TRUE(linesInOrder(out, {"激活", "检测是否存在", "2019-05-15 02:40:00 ", "检测存在"})) << out;
    EXPECT_EQ(main().卫星->fillColor(), greenColour());
    EXPECT_GE(service.requestCount(FakeImageService::kIndexPath), 1u);
    // Nothing was downloaded for an image already shown.
    EXPECT_EQ(service.requestCount(FakeImageService::tilePath(kStamp, 0, 0)), 0u);
    // The cached or preset picture went up at launch.
    ASSERT_TRUE(loop.runUntil([&] { return foundation::fileExists(desktopFile); }));
    EXPECT_FALSE(QImage(QString::fromStdString(desktopFile)).isNull());
    const auto events = sentEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "显示窗口"), events.end());
}

TEST_F(LaunchTest, SecondWillFinishLeavesThePollAlone)
{
    // Without a reachable report nothing else restarts the poll, so any new index request could
    // only come from the second call.
    reachable = false; // no reachable report restarting the poll
    launch();
    pump();
    // Overwrites status and colour so the test can see the second call reset them.
    main().状态->setStringValue(QStringLiteral("x"));
    main().卫星->setFillColor(Qt::blue);
    const size_t checks = service.requestCount(FakeImageService::kIndexPath);
    ::testing::internal::CaptureStdout();
    delegate->applicationWillFinishLaunching();
    pump();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Exactly one line: the second call prints no check trace.
    EXPECT_EQ(out, "激活\n");
    EXPECT_EQ(main().状态->stringValue(), QStringLiteral("正在检测..."));
    EXPECT_EQ(main().卫星->fillColor(), amberColour());
    EXPECT_EQ(delegate->是否激活, 1);
    // No second poll timer is live and the index request count is unchanged, so the poll is not
    // started twice.
    EXPECT_FALSE(timerRegistry().isLive("后台任务0"));
    EXPECT_EQ(service.requestCount(FakeImageService::kIndexPath), checks);
}

TEST_F(LaunchTest, IndexAnswersThatStartNoDownload)
{
    struct Row {
        const char* what;
        std::optional<FakeImageService::Fault> fault;
        std::string body;
        QColor satellite;
    };
    const Row rows[] = {
        {"request fails", FakeImageService::Fault::respond(500, "no"), "", amberColour()},
        {"no date", std::nullopt, "{\"time\":\"x\"}", greenColour()},
        {"not JSON", std::nullopt, "<html></html>", greenColour()},
        {"five pieces", std::nullopt, "{\"date\":\"2019-05-15T02:40:00Z\"}", greenColour()},
    };
    reachable = false;
    launch();
    pump();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.fault)
            service.setFault(FakeImageService::kIndexPath, *row.fault);
        else
            service.setIndexBody(row.body);
        // Reset to amber each round, so a change of colour belongs to this round's answer.
        main().卫星->setFillColor(amberColour());
        const size_t before = service.requestCount(FakeImageService::kIndexPath);
        // Moving the loop 160 seconds ahead must bring a new index request, which the next line
        // waits for.
        loop.advance(dispatch::seconds(160));
        ASSERT_TRUE(loop.runUntil([&] { return service.requestCount(FakeImageService::kIndexPath) > before; }));
        // Let the answer (if any) come back; a loaded machine may take a while.
        const auto wait = row.satellite == amberColour() ? std::chrono::milliseconds(1500) : std::chrono::seconds(15);
        loop.runUntil([&] { return main().卫星->fillColor() != amberColour(); }, wait);
        pump();
        EXPECT_EQ(main().卫星->fillColor(), row.satellite);
        EXPECT_FALSE(busy);
        // busy stays false and SDPLast is never written: no download started for any row.
        EXPECT_FALSE(exists("SDPLast"));
        service.clearFault(FakeImageService::kIndexPath);
    }
    // No tile in columns 0..7 of row 0 was requested for kStamp.
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(service.requestCount(FakeImageService::tilePath(kStamp, c, 0)), 0u);
}

TEST_F(LaunchTest, ReopenMakesANewMainWindowOnlyWhenNoneIsVisible)
{
    reachable = false;
    launch();
    pump();
    auto first = shell::mainViewController();
    // With a visible window, activate keeps the same controller and the single window.
    app->activate();
    pump();
    EXPECT_EQ(shell::mainViewController(), first);
    EXPECT_EQ(ui::Window::all().size(), 1u);

    // A weak_ptr observes the first controller once the test's own strong reference is dropped.
    std::weak_ptr<shell::ViewController> old = first;
    first.reset();
    ui::Window::all().front()->close();
    pump();
    EXPECT_FALSE(app->hasVisibleWindows());
    // Two rounds show that reopening works repeatedly: each round closes every window, then
    // activate must bring up a new visible main window.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        for (ui::Window* w : ui::Window::all())
            w->close();
        pump();
        app->activate();
        pump();
        EXPECT_TRUE(app->hasVisibleWindows());
        EXPECT_NE(shell::mainViewController().get(), nullptr);
        EXPECT_EQ(mainView(), shell::mainViewController().get());
        // The engine's texts go to the new window.
        writeStatus("已使用缓存图像");
        EXPECT_EQ(main().状态->stringValue(), QStringLiteral("已使用缓存图像"));
        EXPECT_TRUE(main().视图->播放器 != nullptr);
    }
    // The first controller was freed once replaced and closed.
    EXPECT_TRUE(old.expired());
}

TEST_F(LaunchTest, LastWindowClosedStopsTheVideoAndKeepsRunning)
{
    reachable = false;
    launch();
    pump();
    const auto controller = shell::mainViewController();
    ASSERT_TRUE(controller->视图->播放器);
    ui::Window::all().front()->close();
    pump();
    // After the last window closes, the player is cleared and the video view is detached, while
    // the controller stays the main one.
    EXPECT_EQ(controller->视图->播放器, nullptr);
    EXPECT_EQ(ui::superview(controller->视图.get()), nullptr);
    // Timers go on: the poll checks again.
    const size_t before = service.requestCount(FakeImageService::kIndexPath);
    // Advancing 160 seconds still brings an index request, and the offline check timer stays live.
    loop.advance(dispatch::seconds(160));
    EXPECT_TRUE(loop.runUntil([&] { return service.requestCount(FakeImageService::kIndexPath) > before; }));
    EXPECT_TRUE(timerRegistry().isLive("离线检测"));
    EXPECT_EQ(shell::mainViewController(), controller);
}
