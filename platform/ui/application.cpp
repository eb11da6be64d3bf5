/*
 * Wraps the process's QApplication and turns its events into calls on an ApplicationDelegate. The
 * constructor builds the QApplication unless one exists, switching to Qt's offscreen platform when
 * offscreenPlatformReason gives a reason. It then routes application state changes and window
 * closing to the delegate and registers itself as the shared instance. m_terminated makes
 * terminate act once, and it makes run return 0 without entering the loop when terminate came
 * first. applicationMain creates the application, sets the delegate, launches, runs the loop, then
 * exits the process.
 */
#include "platform/ui/application.h"
#include "platform/dispatch/main_loop.h"
#include "platform/foundation/trace.h"
#include "platform/ui/display_probe.h"
#include "platform/ui/window.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace veloran::ui {
namespace {

// The last Application constructed; only that object's destructor clears it.
Application* s_shared = nullptr;

} // namespace

Application::Application(int& argc, char** argv)
{
    // An instance already exists when a test made it first; then m_ownedApp stays empty and
    // nothing is owned.
    if (!QCoreApplication::instance()) {
        // The wallpaper needs no window: a display that cannot be used must
        // not stop the program.
        if (auto reason = offscreenPlatformReason(DisplayEnvironment::current())) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            // QT_QPA_PLATFORM is set before the QApplication below is constructed, since Qt picks
            // its platform then.
            foundation::trace(*reason);
        }
        m_ownedApp = std::make_unique<QApplication>(argc, argv);
    }
    // Whether to go on without a window is the delegate's to say.
    QApplication::setQuitOnLastWindowClosed(false);
    // Active maps to did-become-active and Hidden to did-hide; other states are ignored. The
    // delegate may still be unset, because setDelegate comes later.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, qApp, [this](Qt::ApplicationState state) {
        if (!m_delegate)
            return;
        if (state == Qt::ApplicationActive)
            m_delegate->applicationDidBecomeActive();
        else if (state == Qt::ApplicationHidden)
            m_delegate->applicationDidHide();
    });
    // The hook captures this, which is why the destructor clears it.
    Window::setClosedHook([this](Window*) { lastWindowMayHaveClosed(); });
    s_shared = this;
}

Application::~Application()
{
    Window::setClosedHook(nullptr);
    if (s_shared == this)
        s_shared = nullptr;
    // Removes every connection from applicationStateChanged to qApp, including the lambda above
    // that captures this.
    if (qApp)
        QObject::disconnect(qApp, &QGuiApplication::applicationStateChanged, qApp, nullptr);
}

Application* Application::shared()
{
    return s_shared;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate)
{
    m_delegate = std::move(delegate);
}

bool Application::launch(const Storyboard& storyboard)
{
    auto initial = storyboard.instantiateInitialController();
    if (m_delegate)
        m_delegate->applicationWillFinishLaunching();
    if (initial && initial->window())
        initial->window()->makeKeyAndOrderFront();
    if (m_delegate)
        m_delegate->applicationDidFinishLaunching();
    // True whenever an initial controller was made, even if it had no window to show.
    return initial != nullptr;
}

int Application::run()
{
    // terminate before run: returns 0 without entering the loop.
    if (m_terminated)
        return 0;
    return QApplication::exec();
}

bool Application::hasVisibleWindows() const
{
    for (Window* window : Window::all())
        if (window->isVisible())
            return true;
    return false;
}

void Application::activate()
{
    const bool visible = hasVisibleWindows();
    if (visible) {
        // The most recently made window that is on screen comes first.
        const auto windows = Window::all();
        // Walks backwards, so the last visible entry of Window::all is the one brought forward.
        for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
            if ((*it)->isVisible()) {
                (*it)->makeKeyAndOrderFront();
                break;
            }
        }
    }
    // The delegate learns whether a window was visible when activate began.
    if (m_delegate)
        m_delegate->applicationShouldHandleReopen(visible);
}

void Application::openURLs(const QList<QUrl>& urls)
{
    if (m_delegate)
        m_delegate->applicationOpenURLs(urls);
}

void Application::terminate()
{
    if (m_terminated)
        return;
    // Set before the delegate call, so a terminate from inside applicationWillTerminate returns at
    // once.
    m_terminated = true;
    if (m_delegate)
        m_delegate->applicationWillTerminate();
    QCoreApplication::exit(0);
}

void Application::lastWindowMayHaveClosed()
{
    // Nothing happens after termination, while any window is visible, or with no delegate, which
    // keeps the program running.
    if (m_terminated || hasVisibleWindows() || !m_delegate)
        return;
    if (m_delegate->applicationShouldTerminateAfterLastWindowClosed())
        terminate();
}

void applicationMain(int argc, char** argv, const std::function<std::shared_ptr<ApplicationDelegate>()>& makeDelegate,
                     const QString& storyboardName)
{
    // Never freed: the process ends with it, and whatever still holds windows
    // at exit finds the QApplication in place.
    auto* app = new Application(argc, argv);
    dispatch::attachMainQueueToQtEventLoop();
    // An empty factory leaves the application without a delegate.
    app->setDelegate(makeDelegate ? makeDelegate() : nullptr);
    // A storyboard with no initial controller is only reported; the loop still runs.
    if (!app->launch(Storyboard::named(storyboardName)))
        std::fprintf(stderr, "the storyboard %s has no initial window\n", qPrintable(storyboardName));
    const int code = app->run();
    std::fflush(stdout);
    std::exit(code);
}

} // namespace veloran::ui
