/*
 * Serves screen lists from a snapshot that is guarded by one mutex and refreshed from Qt on the
 * main thread. On the main thread every query refreshes it and installs Qt signal hooks once.
 * Other threads read the last snapshot and wait on the main thread only until a first one exists.
 * A test override, when set, is returned before any of this.
 */
#include "platform/dispatch/queue.h"
#include "platform/workspace/desktop_picture.h"
#include "platform/workspace/testing.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <mutex>

namespace veloran::workspace {
namespace {

struct Snapshot {
    // True once a snapshot was taken, even one with no screens, so other threads stop asking for a
    // first refresh.
    bool ready = false;
    std::vector<Screen> all;
    std::optional<Screen> main;
};

std::mutex g_mutex;
Snapshot g_snapshot;
std::optional<Snapshot> g_override;
bool g_watching = false;

Screen describe(const QScreen* screen, double primaryHeight)
{
    // Qt's global space has its origin at the primary screen's top-left, y
    // down; ours at its bottom-left, y up.
    auto flip = [primaryHeight](const QRect& r) {
        // With a 1080-high primary, a 1080-high screen above it at Qt y -1080 gets y 1080 here.
        return Rect(r.x(), primaryHeight - (r.y() + r.height()), r.width(), r.height());
    };
    return Screen{screen->name().toStdString(), flip(screen->geometry()), flip(screen->availableGeometry())};
}

// Main thread only.
Snapshot takeSnapshot()
{
    Snapshot snapshot;
    // Set before the checks, so a missing application or primary screen still gives a ready, empty
    // snapshot.
    snapshot.ready = true;
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app)
        return snapshot;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return snapshot;
    const double primaryHeight = primary->geometry().height();
    snapshot.all.push_back(describe(primary, primaryHeight));
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            snapshot.all.push_back(describe(screen, primaryHeight));
    QScreen* keyScreen = primary;
    if (QWindow* focus = QGuiApplication::focusWindow(); focus && focus->screen())
        keyScreen = focus->screen();
    snapshot.main = describe(keyScreen, primaryHeight);
    return snapshot;
}

void refresh()
{
    Snapshot snapshot = takeSnapshot();
    std::lock_guard lock(g_mutex);
    g_snapshot = std::move(snapshot);
}

void watch()
{
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    // g_watching is touched only on the main thread, so it needs no lock.
    if (!app || g_watching)
        return;
    g_watching = true;
    auto hook = [](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, [] { refresh(); });
        QObject::connect(screen, &QScreen::availableGeometryChanged, [] { refresh(); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        hook(screen);
    // Screens added later get the same geometry hooks before the refresh.
    QObject::connect(app, &QGuiApplication::screenAdded, [hook](QScreen* s) {
        hook(s);
        refresh();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, [] { refresh(); });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, [] { refresh(); });
    // A focus change can move the main screen to another display.
    QObject::connect(app, &QGuiApplication::focusWindowChanged, [] { refresh(); });
}

Snapshot current()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_override)
            return *g_override;
    }
    if (dispatch::isMainThread()) {
        watch();
        refresh();
    } else {
        bool ready;
        {
            std::lock_guard lock(g_mutex);
            ready = g_snapshot.ready;
        }
        // Without a first snapshot, this thread blocks until the main thread has taken one.
        if (!ready)
            dispatch::syncOnMain([] {
                watch();
                refresh();
            });
    }
    std::lock_guard lock(g_mutex);
    return g_snapshot;
}

} // namespace

std::vector<Screen> screens()
{
    return current().all;
}

std::optional<Screen> mainScreen()
{
    return current().main;
}

void setScreensForTesting(std::optional<std::vector<Screen>> all, std::optional<Screen> main)
{
    std::lock_guard lock(g_mutex);
    if (!all) {
        g_override.reset();
        return;
    }
    g_override = Snapshot{true, std::move(*all), std::move(main)};
}

} // namespace veloran::workspace
