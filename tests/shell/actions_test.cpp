/*
 * Drives the main view controller's actions and switches in a fixture that opens the main window
 * offline, with the "YDK-INFO" mark already stored. Handlers are called directly with nullptr
 * senders, or through button clicks followed by pump(). Their effects are then read from the
 * controller's labels, the stored settings, the list of opened URLs and the visible windows. The
 * fade test steps the fixture's ManualAnimationClock by hand, so alpha values mid-fade are checked
 * at known times.
 */
#include "tests/shell/shell_fixture.h"

#include "platform/ui/animation.h"
#include "platform/ui/animation_clock.h"
#include "platform/workspace/running_apps.h"
#include "shell/settings.h"

using namespace veloran;
using namespace veloran::test;

namespace {

class ActionsTest : public ShellTest {
protected:
    // reachable is cleared and the mark is stored before the window opens, so the load sees no
    // reachable report and no welcome window follows.
    void SetUp() override
    {
        ShellTest::SetUp();
        reachable = false;
        put("YDK-INFO", std::string("DEC")); // no welcome window
        wc = openMainWindow();
    }
    // The window controller is released before the base teardown runs, so the window is gone
    // before the fixture's state is torn down.
    void TearDown() override
    {
        wc.reset();
        ShellTest::TearDown();
    }
    // pump() lets work queued by the click run before the test asserts on it.
    void click(ui::Button* button)
    {
        button->click();
        pump();
    }
    // Counts only visible windows whose controller identifies as "Tips"; windows without a
    // controller are skipped by the null check.
    int tipsWindows() const
    {
        int n = 0;
        for (ui::Window* w : ui::Window::all())
            n += w->controller() && w->controller()->identifier() == QStringLiteral("Tips") && w->isVisible();
        return n;
    }
    std::shared_ptr<ui::WindowController> wc;
    ui::ManualAnimationClock clock;
};

} // namespace

TEST_F(ActionsTest, GuardedActionsDoNothingUnlessTheOverlayIsAtExactlyZero)
{
    auto& vc = main();
    const QUrl update(QString::fromStdString(shell::updatePageURL()));
    // 1e-9 shows that the guard needs exactly 0.0, not merely a near-zero value.
    for (double alpha : {1.0, 0.5, 1e-9}) {
        SCOPED_TRACE(alpha);
        ui::setAlphaValue(vc.展示, alpha);
        opened.clear();
        const QString cacheLabel = vc.缓存状态->stringValue();
        // setNextState flips the switch as a click would, and the handler is then called directly.
        // The label must stay unchanged and neither SetA nor SetB may be written.
        vc.缓存开关->setNextState();
        vc.允许缓存(nullptr);
        vc.启动开关->setNextState();
        vc.允许启动(nullptr);
        vc.文件管理(nullptr);
        vc.进程(nullptr);
        vc.联系作者(nullptr);
        vc.推荐位(nullptr);
        vc.返回(nullptr);
        pump();
        EXPECT_EQ(vc.缓存状态->stringValue(), cacheLabel);
        EXPECT_FALSE(exists("SetA"));
        EXPECT_FALSE(exists("SetB"));
        EXPECT_FALSE(exists("RealSavLS"));
        EXPECT_EQ(tipsWindows(), 0);
        // Not guarded: the maker's page opens all the same.
        vc.检测更新(nullptr);
        // opened was cleared at the start of this pass, so it holds exactly the one update URL.
        EXPECT_EQ(opened, std::vector<QUrl>{update});
        // Flips both switches back so that each pass starts from the same switch states.
        vc.缓存开关->setNextState();
        vc.启动开关->setNextState();
    }
    ui::setAlphaValue(vc.展示, 0.0);
    opened.clear();
    vc.联系作者(nullptr);
    vc.推荐位(nullptr);
    vc.检测更新(nullptr);
    // At zero the three pages open in call order: contact, store, update.
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QString::fromStdString(shell::contactPageURL())),
                                         QUrl(QString::fromStdString(shell::storePageURL())), update}));
    EXPECT_TRUE(opened[1].path().startsWith(QStringLiteral("/cn/app/id")));
    // FullyEncoded keeps the percent escapes, so the query must match character for character.
    EXPECT_EQ(opened[1].query(QUrl::FullyEncoded), QStringLiteral("mt=8&ign-mpt=uo%3D4"));
}

TEST_F(ActionsTest, OverlayToggleFadesOverOneSecondAndSwapsTheControls)
{
    auto& vc = main();
    ui::Button* about = vc.view()->findChild<ui::Button*>(QStringLiteral("关于按键"));
    ASSERT_NE(about, nullptr);
    ::testing::internal::CaptureStdout();
    click(about);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "点击\n");
    // alphaValue is the target, set at once; presentationAlphaValue is the in-flight value. After
    // 0.5 s of the clock it lies strictly between 0.1 and 0.9, and after 1.1 s it has reached 1.0.
    EXPECT_EQ(ui::alphaValue(vc.展示), 1.0);
    EXPECT_FALSE(vc.缓存开关->isEnabled());
    EXPECT_FALSE(vc.启动开关->isEnabled());
    EXPECT_TRUE(vc.推荐按键->isHidden());
    clock.advance(0.5);
    const double half = ui::presentationAlphaValue(vc.展示);
    EXPECT_GT(half, 0.1);
    EXPECT_LT(half, 0.9);
    clock.advance(0.6);
    EXPECT_EQ(ui::presentationAlphaValue(vc.展示), 1.0);

    // Mid-fade counts as shown: the next press hides it again.
    click(about);
    EXPECT_EQ(ui::alphaValue(vc.展示), 0.0);
    EXPECT_TRUE(vc.缓存开关->isEnabled());
    EXPECT_TRUE(vc.启动开关->isEnabled());
    EXPECT_FALSE(vc.推荐按键->isHidden());
    // Sets a mid-fade value of 0.3 directly. 按键 treats any nonzero alpha as shown, so it fades to
    // 0.0 and re-enables the switches.
    ui::setAlphaValue(vc.展示, 0.3);
    vc.按键(nullptr);
    EXPECT_EQ(ui::alphaValue(vc.展示), 0.0);
    EXPECT_TRUE(vc.缓存开关->isEnabled());
}

TEST_F(ActionsTest, CacheSwitchStoresItsStateAfterTheClick)
{
    auto& vc = main();
    click(vc.缓存开关);
    EXPECT_EQ(vc.缓存状态->stringValue(), QStringLiteral("关闭"));
    EXPECT_EQ(vc.缓存开关->imageName(), QStringLiteral("NSStatusUnavailable"));
    // The first value is taken with readWhenWritten; the second is taken with read only after
    // loop.runUntilIdle has let the store complete.
    EXPECT_EQ(readWhenWritten("SetA"), ArchiveValue(false));
    click(vc.缓存开关);
    EXPECT_EQ(vc.缓存状态->stringValue(), QStringLiteral("开启"));
    EXPECT_EQ(vc.缓存开关->imageName(), QStringLiteral("NSStatusAvailable"));
    loop.runUntilIdle();
    EXPECT_EQ(read("SetA"), ArchiveValue(true));
}

TEST_F(ActionsTest, LaunchSwitchStoresAndTurnsTheLoginItem)
{
    auto& vc = main();
    // The autostart entry exists after load, yet the label shows 关闭 as the switch's starting
    // state.
    ASSERT_TRUE(foundation::fileExists(autostartEntry())); // enabled at load
    // The launcher did not run as the window loaded: the switch shows off.
    ASSERT_EQ(vc.启动状态->stringValue(), QStringLiteral("关闭"));
    ::testing::internal::CaptureStdout();
    click(vc.启动开关);
    std::string out = ::testing::internal::GetCapturedStdout();
    // find rather than equality, because the click may print other lines besides this one.
    EXPECT_NE(out.find("开启\n"), std::string::npos);
    EXPECT_EQ(vc.启动状态->stringValue(), QStringLiteral("开启"));
    EXPECT_EQ(readWhenWritten("SetB"), ArchiveValue(true));
    EXPECT_TRUE(foundation::fileExists(autostartEntry()));
    // Enabling must leave at least one running application with the helper identifier, and
    // disabling must leave none.
    EXPECT_FALSE(workspace::runningApplicationsWithIdentifier(kHelper).empty());

    ::testing::internal::CaptureStdout();
    click(vc.启动开关);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("关闭\n"), std::string::npos);
    EXPECT_EQ(vc.启动状态->stringValue(), QStringLiteral("关闭"));
    loop.runUntilIdle();
    EXPECT_EQ(read("SetB"), ArchiveValue(false));
    EXPECT_FALSE(foundation::fileExists(autostartEntry()));
    EXPECT_TRUE(workspace::runningApplicationsWithIdentifier(kHelper).empty());
}

TEST_F(ActionsTest, FileManagerOpensTheRenderedWallpapersMakingTheFolder)
{
    // The folder does not exist before the first call; the handler creates it and opens it as a
    // local file URL.
    EXPECT_FALSE(exists("RealSavLS"));
    main().文件管理(nullptr);
    EXPECT_TRUE(foundation::isDirectory(path("RealSavLS")));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_EQ(opened[0].toLocalFile().toStdString(), path("RealSavLS"));
    // An existing folder is opened as it is.
    foundation::writeFileAtomically(path("RealSavLS/0240.jpg"), "x");
    main().文件管理(nullptr);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(exists("RealSavLS/0240.jpg"));
}

TEST_F(ActionsTest, TipsTwiceMakesTwoWindowsAndBackChangesNothing)
{
    auto& vc = main();
    vc.进程(nullptr);
    vc.进程(nullptr);
    pump();
    EXPECT_EQ(tipsWindows(), 2);
    // Snapshot of the window count: 返回 must neither add nor close windows, must leave the alpha at
    // 0.0 and must open no URL.
    const size_t windows = ui::Window::all().size();
    vc.返回(nullptr);
    pump();
    EXPECT_EQ(ui::Window::all().size(), windows);
    EXPECT_EQ(ui::alphaValue(vc.展示), 0.0);
    EXPECT_TRUE(opened.empty());
}
