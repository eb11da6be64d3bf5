/*
 * Tests the Application's launch order, its delegate callbacks and when it falls back to Qt's
 * offscreen platform. RecordingDelegate appends each callback's name to the shared test::events()
 * log. Each fixture test gets a fresh Application wired to that delegate, so it can compare the
 * log with the order it expects. The OffscreenTest cases call the display probe directly, using a
 * running Xvfb display, a display name no server answers and a Wayland socket made in a temporary
 * folder.
 */
#include "platform/ui/application.h"
#include "platform/ui/display_probe.h"
#include "platform/ui/window.h"
#include "tests/platform/desktop/desktop_fixtures.h"
#include "tests/platform/ui/test_classes.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace veloran::ui {
namespace {

using test::events;

class RecordingDelegate : public ApplicationDelegate {
public:
    void applicationWillFinishLaunching() override { events().push_back("willFinishLaunching"); }
    void applicationDidFinishLaunching() override { events().push_back("didFinishLaunching"); }
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override
    {
        events().push_back(hasVisibleWindows ? "reopen visible" : "reopen none");
        // With nothing on screen the initial scene is built and shown. The returned controller is
        // not kept here because a shown window holds on to its controller, so the new window
        // outlives this block.
        if (!hasVisibleWindows)
            if (auto controller = Storyboard::atPath(test::storyboardPath()).instantiateInitialController())
                controller->window()->makeKeyAndOrderFront();
        return true;
    }
    void applicationDidBecomeActive() override { events().push_back("didBecomeActive"); }
    void applicationDidHide() override { events().push_back("didHide"); }
    void applicationWillTerminate() override { events().push_back("willTerminate"); }
    bool applicationShouldTerminateAfterLastWindowClosed() override
    {
        events().push_back("lastWindowClosed");
        return terminateAfterLastWindow;
    }
    // Answer to applicationShouldTerminateAfterLastWindowClosed. It stays false unless a test sets
    // it, so closing windows normally only logs "lastWindowClosed".
    bool terminateAfterLastWindow = false;
};

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::ensureQtApp();
        test::registerTestClasses();
        // The log is shared by the whole process, and it is cleared before the Application is
        // built, so each test sees only its own events.
        events().clear();
        // argc and argv are fixture members, so they stay valid for as long as app exists.
        app = std::make_unique<Application>(argc, argv);
        delegate = std::make_shared<RecordingDelegate>();
        app->setDelegate(delegate);
    }
    void TearDown() override
    {
        // Closes are reported after the event loop has run, so events are processed here to keep
        // those reports out of the next test's log.
        for (Window* w : Window::all())
            w->close();
        QCoreApplication::processEvents();
    }

    // Showing windows activates the application; some tests look past that.
    static std::vector<std::string> withoutActivation()
    {
        // Keeps every other entry in order, e.g. {didBecomeActive, reopen visible} becomes {reopen
        // visible}.
        std::vector<std::string> kept;
        for (const auto& e : events())
            if (e != "didBecomeActive")
                kept.push_back(e);
        return kept;
    }

    int visibleWindows() const
    {
        int n = 0;
        for (Window* w : Window::all())
            n += w->isVisible();
        return n;
    }

    int argc = 1;
    // Eight chars hold the seven letters plus the terminating zero, and argv ends with a null
    // pointer as C argument vectors do.
    char name[8] = "veloran";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<Application> app;
    std::shared_ptr<RecordingDelegate> delegate;
};

TEST(OffscreenTest, OnlyWhenNoDisplayCanBeUsedAndNoPlatformWasChosen)
{
    test::VirtualDisplay x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    test::TempFolder runtime;
    // A display name that no X server answers.
    const std::string dead = test::unusedDisplay();
    const std::string suffix = ": windows run on Qt's offscreen platform";
    struct Case {
        DisplayEnvironment environment;
        std::optional<std::string> line;
    };
    // Dead names are listed together in one line, X before Wayland. A live X display, even beside
    // a dead Wayland name, gives no line. So does a platform named in the first field ('xcb',
    // 'offscreen'), even with a dead display.
    const Case cases[] = {
        {{"", "", "", ""}, "no display" + suffix},
        {{"", dead, "", ""}, "display " + dead + " cannot be used" + suffix},
        {{"", "", "wayland-gone", runtime.path()}, "display wayland-gone cannot be used" + suffix},
        {{"", dead, "wayland-gone", runtime.path()}, "display " + dead + ", wayland-gone cannot be used" + suffix},
        {{"", x.display(), "", ""}, std::nullopt},
        {{"", x.display(), "wayland-gone", runtime.path()}, std::nullopt},
        {{"xcb", dead, "", ""}, std::nullopt},
        {{"offscreen", "", "", ""}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace names the display pair of the failing case, since the expected line alone may
        // not tell the cases apart.
        SCOPED_TRACE(c.environment.display + " | " + c.environment.waylandDisplay);
        EXPECT_EQ(offscreenPlatformReason(c.environment), c.line);
    }
}

TEST(OffscreenTest, AWaylandDisplayAnswersOnlyWhileItsCompositorListens)
{
    test::TempFolder runtime;
    const std::string path = runtime.path() + "/wayland-test";
    // A listening Unix socket at <runtime>/wayland-test is what the probe connects to.
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The brace initialisation zeroed sun_path, and strncpy writes at most one byte less than its
    // size, so the path always stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    // A bare name is looked up in the runtime folder and an absolute path is used as given. A bare
    // name with no runtime folder does not answer, and neither does a name with no socket.
    EXPECT_TRUE(waylandDisplayAnswers("wayland-test", runtime.path()));
    EXPECT_TRUE(waylandDisplayAnswers(path, ""));
    EXPECT_FALSE(waylandDisplayAnswers("wayland-test", "")) << "no runtime folder to find it in";
    EXPECT_FALSE(waylandDisplayAnswers("wayland-other", runtime.path()));
    ::close(server); // the socket file stays, as after a compositor crashed
    EXPECT_FALSE(waylandDisplayAnswers("wayland-test", runtime.path()));
}

TEST(OffscreenTest, WithoutADisplayTheApplicationGoesOffscreenAndSaysSo)
{
    // A process has only one Qt application object and the platform is chosen when it is built, so
    // this test only means something when it is the first to create one.
    if (QCoreApplication::instance())
        GTEST_SKIP() << "needs a process of its own";
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    int argc = 1;
    char name[] = "veloran";
    char* argv[] = {name, nullptr};
    // The reason line is printed during construction, so the capture has to surround the
    // constructor.
    testing::internal::CaptureStdout();
    auto* app = new Application(argc, argv); // kept: the process ends with it
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
    EXPECT_EQ(out, "no display: windows run on Qt's offscreen platform\n");
    EXPECT_EQ(Application::shared(), app);
}

TEST_F(ApplicationTest, LaunchRunsTheCallbacksInOrderAfterTheInitialViewLoaded)
{
    ASSERT_TRUE(app->launch(Storyboard::atPath(test::storyboardPath())));
    // The content view loads, then its window, and only after that do the delegate's launching
    // callbacks run.
    EXPECT_EQ(withoutActivation(),
              (std::vector<std::string>{"viewDidLoad", "windowDidLoad", "willFinishLaunching", "didFinishLaunching"}));
    EXPECT_EQ(visibleWindows(), 1);
    EXPECT_TRUE(app->hasVisibleWindows());
    // A storyboard path with no file behind it makes launch return false.
    EXPECT_FALSE(app->launch(Storyboard::atPath("/nonexistent")));
}

TEST_F(ApplicationTest, ReopenWithAndWithoutVisibleWindows)
{
    ASSERT_TRUE(app->launch(Storyboard::atPath(test::storyboardPath())));
    events().clear();
    // With the launched window still up, activate() only logs the reopen answer and builds nothing
    // new.
    app->activate();
    EXPECT_EQ(withoutActivation(), (std::vector<std::string>{"reopen visible"}));
    EXPECT_EQ(visibleWindows(), 1);

    for (Window* w : Window::all())
        w->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(app->hasVisibleWindows());
    events().clear();
    app->activate();
    // The delegate rebuilt the initial scene, so that scene's load events follow the reopen line.
    EXPECT_EQ(withoutActivation(), (std::vector<std::string>{"reopen none", "viewDidLoad", "windowDidLoad"}));
    EXPECT_EQ(visibleWindows(), 1);
}

TEST_F(ApplicationTest, LastWindowClosedAsksTheDelegate)
{
    ASSERT_TRUE(app->launch(Storyboard::atPath(test::storyboardPath())));
    auto tips = Storyboard::atPath(test::storyboardPath()).instantiateController("Tips");
    tips->window()->makeKeyAndOrderFront();
    events().clear();

    // Closing Tips while the main window is still open must not ask the delegate anything.
    tips->window()->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(withoutActivation().empty()) << "another window is still open";

    for (Window* w : Window::all())
        w->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(withoutActivation(), (std::vector<std::string>{"lastWindowClosed"}));

    // A delegate that wants to end with the last window gets the termination.
    delegate->terminateAfterLastWindow = true;
    // activate() brings a window back through the delegate's reopen path, so there is again a last
    // window to close. The log is cleared afterwards so only the closing events remain.
    app->activate();
    events().clear();
    for (Window* w : Window::all())
        w->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(withoutActivation(), (std::vector<std::string>{"lastWindowClosed", "willTerminate"}));
}

TEST_F(ApplicationTest, ApplicationStateReachesTheDelegate)
{
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    // Inactive has no delegate callback, so three state changes produce two entries.
    emit qApp->applicationStateChanged(Qt::ApplicationHidden);
    EXPECT_EQ(events(), (std::vector<std::string>{"didBecomeActive", "didHide"}));
}

TEST_F(ApplicationTest, TerminateEndsTheLoopOnceAfterWillTerminate)
{
    // The zero-delay timer fires only once run() has started the loop. Calling terminate twice
    // checks that willTerminate is sent once.
    QTimer::singleShot(0, [this] {
        app->terminate();
        app->terminate();
    });
    EXPECT_EQ(app->run(), 0);
    EXPECT_EQ(events(), (std::vector<std::string>{"willTerminate"}));
    // No timer is pending now, so this run() returning at all shows that it did not enter the loop
    // again.
    EXPECT_EQ(app->run(), 0) << "a terminated application does not run again";
}

} // namespace
} // namespace veloran::ui
