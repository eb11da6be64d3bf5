#pragma once

#include "platform/ui/storyboard.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>

class QApplication;

namespace veloran::ui {

// The application's delegate; every callback runs on the main thread. The
// defaults do nothing, allow the reopen and keep running with no window.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationOpenURLs(const QList<QUrl>& urls) { (void)urls; }
    virtual void applicationWillFinishLaunching() {}
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows)
    {
        (void)hasVisibleWindows;
        return true;
    }
    virtual void applicationDidBecomeActive() {}
    virtual void applicationDidFinishLaunching() {}
    virtual void applicationWillTerminate() {}
    virtual void applicationDidHide() {}
    virtual bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
};

// The application object around QApplication. One per process.
class Application {
public:
    // Makes the QApplication, on Qt's offscreen platform when there is no
    // display that can be used (saying so on standard output, see
    // offscreenPlatformReason); uses the one that exists if a test made it
    // first.
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    static Application* shared();

    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);
    ApplicationDelegate* delegate() const { return m_delegate.get(); }

    // The launch: the storyboard's initial window controller is made (its
    // content controller's viewDidLoad runs in full), then will-finish-
    // launching, the initial window is shown, then did-finish-launching.
    // False when the storyboard has no initial window controller.
    bool launch(const Storyboard& storyboard);
    // Runs the event loop until terminate(); returns the exit code.
    int run();

    // The program is started again or activated from the desktop: brings its
    // windows forward and asks the delegate to handle the reopen.
    void activate();
    void openURLs(const QList<QUrl>& urls);
    // Will-terminate, then the loop ends. Nothing else is saved or cleaned.
    void terminate();

    // Whether any window is on screen (not closed, not minimised).
    bool hasVisibleWindows() const;

private:
    void lastWindowMayHaveClosed();

    std::unique_ptr<QApplication> m_ownedApp;
    std::shared_ptr<ApplicationDelegate> m_delegate;
    bool m_terminated = false;
};

// The program's entry: the application, its delegate (made first), the
// storyboard "Main" of the main bundle, the launch and the loop. Like the
// platform's own entry it never returns: the process exits with the loop's
// code.
[[noreturn]] void applicationMain(int argc, char** argv,
                                  const std::function<std::shared_ptr<ApplicationDelegate>()>& makeDelegate,
                                  const QString& storyboardName = QStringLiteral("Main"));

} // namespace veloran::ui
