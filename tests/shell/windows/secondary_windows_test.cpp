/*
 * Drives the storyboard's Welcome, Quit, Update and MainWindow scenes through their buttons and
 * menu, and checks what each button leaves behind. That covers sent events, URLs handed to the
 * recording opener, the DTP archive, window visibility and the controller's lifetime. The quit
 * tests run a real Qt event loop and read its exit code. WindowsTest supplies the Library folder,
 * the opener recorder, the event log and the waits; waitForArchiveWrites must come before any DTP
 * or file check because archive writes land later.
 */
#include "platform/ui/application.h"
#include "shell/settings.h"
#include "tests/shell/windows/windows_fixture.h"

#include <QAction>
#include <QKeySequence>
#include <QTimer>

namespace {

using namespace veloran;
using test::WindowsTest;

// Each row makes a fresh window from its scene, clicks one button and checks every side effect, so
// buttons with no effect are tested as much as those with one.
TEST_F(WindowsTest, EachButtonClosesItsWindowAndDoesWhatItSays)
{
    // shell::updatePageURL reads this variable, and the expected opened URL is taken from it so
    // that the two cannot drift apart.
    qputenv("VELORAN_UPDATE_URL", "https://updates.example.org/veloran/");
    const std::string page = shell::updatePageURL();
    ASSERT_EQ(page, "https://updates.example.org/veloran/");
    struct Case {
        const char* scene;
        const char* action;
        std::vector<std::string> events;
        std::vector<std::string> opened;
        bool writesDTP;
    };
    // A row holds the scene, the button's action name, the events it should send, the URLs it
    // should open, and whether it should store DTP; only the last Update row stores it, with the
    // value "1.0".
    const Case cases[] = {
        {"Welcome", "确定:", {}, {}, false},
        {"Welcome", "更多:", {"了解更多"}, {page}, false},
        {"Quit", "取消:", {}, {}, false},
        {"Update", "下次提醒:", {"下次提醒更新1.0"}, {}, false},
        {"Update", "确定:", {"打开更新网页1.0"}, {page}, false},
        {"Update", "不再提醒:", {"不再提醒更新1.0"}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scene) + " " + c.action);
        clearSentEvents();
        opened.clear();
        auto controller = ui::Storyboard::named("Main").instantiateController(c.scene);
        ASSERT_TRUE(controller && controller->window());
        ui::Window* window = controller->window();
        window->makeKeyAndOrderFront();
        ui::Button* button = buttonFor(*controller, QString::fromUtf8(c.action));
        ASSERT_NE(button, nullptr);
        // Only a weak reference is kept, so the test can see whether closing the window really
        // releases the controller.
        std::weak_ptr<ui::WindowController> held = controller;
        controller.reset(); // the shown window keeps it alive

        button->click();

        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(sentEvents(), c.events);
        EXPECT_EQ(opened, c.opened);
        // DTP is written on a background queue, so its presence or absence only means something
        // after the probe write has landed.
        waitForArchiveWrites();
        if (c.writesDTP)
            EXPECT_EQ(dtp(), std::optional<std::string>("1.0"));
        else
            EXPECT_FALSE(foundation::fileExists(library.path("DTP")));
        // Closing lets the controller go, once the action has returned.
        EXPECT_TRUE(waitFor([&] { return held.expired(); }));
    }
}

// Three Update windows in turn: DTP stays at "1.0" after the repeat and after the later "next
// time", while each click still sends its own event.
TEST_F(WindowsTest, DeclinedReminderIsKeptAcrossWindows)
{
    // A second "never again" stores the same value; "next time" leaves it.
    for (const char* action : {"不再提醒:", "不再提醒:", "下次提醒:"}) {
        auto controller = ui::Storyboard::named("Main").instantiateController("Update");
        ASSERT_TRUE(controller);
        controller->window()->makeKeyAndOrderFront();
        buttonFor(*controller, QString::fromUtf8(action))->click();
    }
    waitForArchiveWrites();
    EXPECT_EQ(dtp(), std::optional<std::string>("1.0"));
    EXPECT_EQ(sentEvents(), (std::vector<std::string>{"不再提醒更新1.0", "不再提醒更新1.0", "下次提醒更新1.0"}));
}

// Controllers built directly have no view in a window, so these calls show that the non-closing
// parts do not depend on a window.
TEST_F(WindowsTest, ActionsOnAControllerWithoutAWindowStillRun)
{
    // Closing when the view lies in no window does nothing; the rest runs.
    shell::UpdateViewController update;
    // The sender is passed as nullptr; the actions do not need it.
    update.不再提醒(nullptr);
    update.确定(nullptr);
    shell::WelcomViewController welcome;
    welcome.更多(nullptr);
    welcome.确定(nullptr);
    shell::QuitViewController quit;
    quit.取消(nullptr);
    waitForArchiveWrites();
    EXPECT_EQ(dtp(), std::optional<std::string>("1.0"));
    EXPECT_EQ(sentEvents(), (std::vector<std::string>{"不再提醒更新1.0", "打开更新网页1.0", "了解更多"}));
    // Two URLs are opened: one by the Update confirm and one by the Welcome "more" button.
    EXPECT_EQ(opened.size(), 2u);
}

TEST_F(WindowsTest, LevelIsRaisedOnlyWhenTheViewAlreadyLiesInItsWindow)
{
    // Plain window controllers, so that only the view controllers act.
    ui::Storyboard::registerWindowControllerClass("Fire", [] { return std::make_shared<ui::WindowController>(); });
    // The window controller class "Fire" is replaced with a plain WindowController, so any change
    // to the level comes from the view controller's viewDidLoad alone.
    for (const char* scene : {"Welcome", "Quit", "Update"}) {
        SCOPED_TRACE(scene);
        auto controller = ui::Storyboard::named("Main").instantiateController(scene);
        ASSERT_TRUE(controller && controller->contentViewController());
        // The storyboard loads the view before it puts it into the window.
        EXPECT_EQ(controller->window()->level(), ui::kNormalWindowLevel);
        // Calling viewDidLoad again, now that the view lies in the window, is what raises the
        // window to level 1000.
        controller->contentViewController()->viewDidLoad();
        EXPECT_EQ(controller->window()->level(), 1000);
    }
    // A controller made without the storyboard has no window, so viewDidLoad must return without
    // raising anything.
    auto loose = std::make_shared<shell::QuitViewController>();
    loose->viewDidLoad(); // no view, no window: nothing to raise
    EXPECT_EQ(loose->window(), nullptr);
}

TEST_F(WindowsTest, WelcomeConnectsItsConfirmButtonOutlet)
{
    auto controller = ui::Storyboard::named("Main").instantiateController("Welcome");
    ASSERT_TRUE(controller);
    auto* welcome = dynamic_cast<shell::WelcomViewController*>(controller->contentViewController().get());
    ASSERT_NE(welcome, nullptr);
    EXPECT_EQ(welcome->确定按键, buttonFor(*controller, "确定:"));
}

// Both the 退出按键 button and the Ctrl+Q menu action must open a Quit window; each opens its own, so
// two are shown.
TEST_F(WindowsTest, QuitWindowIsReachedFromTheMainWindowsButtonAndMenu)
{
    auto main = ui::Storyboard::named("Main").instantiateController("MainWindow");
    ASSERT_TRUE(main && main->window());
    QWidget* top = main->window()->widget();
    auto* button = top->findChild<ui::Button*>("退出按键");
    auto* menuItem = top->findChild<QAction*>("actionQuit");
    ASSERT_TRUE(button && menuItem);
    EXPECT_EQ(menuItem->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    button->click();
    menuItem->trigger();

    // Two shown windows, each with a QuitViewController, proves that neither path reused or
    // replaced the other's window.
    const auto shown = shownWindows("Quit");
    ASSERT_EQ(shown.size(), 2u);
    for (ui::Window* w : shown)
        EXPECT_NE(dynamic_cast<shell::QuitViewController*>(w->controller()->contentViewController().get()), nullptr);
}

// Runs the event loop with the quit window shown and its confirm button
// clicked; gives the loop's exit code, or -1 when the loop had to be stopped.
int confirmQuit(const std::shared_ptr<ui::WindowController>& controller)
{
    controller->window()->makeKeyAndOrderFront();
    ui::Button* confirm = nullptr;
    for (auto* button : controller->window()->widget()->findChildren<ui::Button*>())
        if (button->property("action").toString() == QStringLiteral("确定:"))
            confirm = button;
    // The value -2 marks a scene with no 确定: button, which no exit code from the loop can equal.
    if (!confirm)
        return -2;
    // The click is queued with a zero delay so it runs inside exec below, where quitting can end
    // the loop.
    QTimer::singleShot(0, confirm, [confirm] { confirm->click(); });
    // A watchdog that ends the loop with -1 after five seconds, so a confirm that fails to quit
    // cannot hang the test.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(-1); });
    return QCoreApplication::exec();
}

// Delegate counts applicationWillTerminate calls, so the test can check that confirming quit runs
// termination exactly once.
TEST_F(WindowsTest, QuitConfirmEndsTheApplication)
{
    class Delegate : public ui::ApplicationDelegate {
    public:
        void applicationWillTerminate() override { ++terminations; }
        int terminations = 0;
    };
    int argc = 1;
    char name[] = "veloran";
    char* argv[] = {name, nullptr};
    ui::Application app(argc, argv);
    auto delegate = std::make_shared<Delegate>();
    app.setDelegate(delegate);
    auto controller = ui::Storyboard::named("Main").instantiateController("Quit");
    ASSERT_TRUE(controller);
    // The exit code 0 comes from the confirm button ending the loop; -1 would mean the watchdog
    // had to stop it.
    EXPECT_EQ(confirmQuit(controller), 0);
    EXPECT_EQ(delegate->terminations, 1);
    EXPECT_TRUE(sentEvents().empty());
}

// No ui::Application exists here, so the confirm button must still end the Qt loop with code 0 by
// some other path.
TEST_F(WindowsTest, QuitConfirmEndsTheEventLoopWithoutAnApplicationObject)
{
    auto controller = ui::Storyboard::named("Main").instantiateController("Quit");
    ASSERT_TRUE(controller);
    EXPECT_EQ(confirmQuit(controller), 0);
}

} // namespace
