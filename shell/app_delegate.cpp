/*
 * Runs the app's launch steps and its background image checks. Before launch finishes, it shows a
 * checking status and an amber satellite indicator, and it schedules the poll timer once only.
 * After launch, it starts analytics, applies the cached wallpaper, schedules the offline timer and
 * starts the update check. Each poll fetches the image index; the date in the answer is cut into
 * parts, the indicator turns green and the parts go to startDownload. Closing the last window only
 * stops the video, and a reopen with no visible windows builds a new main window.
 */
#include "shell/app_delegate.h"

#include "engine/fallback.h"
#include "engine/store/json_fetch.h"
#include "engine/timers/timer_registry.h"
#include "platform/analytics/analytics.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/trace.h"
#include "platform/ui/storyboard.h"
#include "platform/ui/window.h"
#include "shell/settings.h"
#include "shell/update_check.h"
#include "shell/view_controller.h"

#include <QString>
#include <QTextBoundaryFinder>

namespace veloran::shell {
namespace {

void paintSatellite(const QColor& colour)
{
    if (const auto& controller = mainViewController())
        controller->卫星->setFillColor(colour);
}

} // namespace

void AppDelegate::applicationOpenURLs(const QList<QUrl>&) {}

void AppDelegate::applicationWillFinishLaunching()
{
    foundation::trace("激活");
    if (const auto& controller = mainViewController())
        controller->状态->setStringValue(QStringLiteral("正在检测..."));
    paintSatellite(amberColour());
    // 是否激活 is set to 1 below, so the poll timer is scheduled only on the first call; later calls
    // stop after repainting the status and indicator.
    if (是否激活 != 0)
        return;
    是否激活 = 1;
    paintSatellite(amberColour());
    // The group is cancelled before scheduling, so that no earlier timer of that name runs beside
    // the new one.
    timerRegistry().cancelTimerGroup(kPollTimer);
    timerRegistry().scheduleNow(
        std::string(kPollTimer), dispatch::mainQueue(), true, [] { checkLatestIndex(true); }, kPollInterval);
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    // Both paths return true; the new window is only built when nothing is visible.
    if (hasVisibleWindows)
        return true;
    // The new main controller's viewDidLoad takes over mainViewController;
    // the shown window keeps its controller alive.
    if (auto controller = ui::Storyboard::named(QStringLiteral("Main")).instantiateInitialController())
        if (ui::Window* window = controller->window())
            window->makeKeyAndOrderFront();
    return true;
}

void AppDelegate::applicationDidBecomeActive() {}

void AppDelegate::applicationDidFinishLaunching()
{
    analytics::start(analytics::applicationSecret(), {analytics::Service::analytics, analytics::Service::crashReports});
    applyCachedWallpaper();
    timerRegistry().scheduleNow(
        std::string(kOfflineTimer), dispatch::mainQueue(), true, [] { offlineTick(); }, kOfflineInterval);
    startUpdateCheck(this);
}

void AppDelegate::applicationWillTerminate() {}

void AppDelegate::applicationDidHide()
{
    foundation::trace("hide");
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed()
{
    // Returning false keeps the process running after the window closes; only the video stops.
    if (const auto& controller = mainViewController())
        controller->视图->stopVideo();
    return false;
}

void checkLatestIndex(bool printTrace)
{
    if (printTrace)
        foundation::trace("检测是否存在");
    getJSON(indexURL(), handleLatestIndex);
}

DateParts cutDateParts(const std::string& text)
{
    static const char* const keys[] = {"年", "月", "日", "时", "分", "秒"};
    DateParts parts;
    const QString date = QString::fromStdString(text);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, date);
    QString piece;
    size_t separators = 0;
    int start = 0;
    // Walking by grapheme boundaries keeps a character made of several code units whole inside a
    // piece.
    for (int end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QString character = date.mid(start, end - start);
        start = end;
        // A piece is stored only when a separator ends it, so text after the last separator is
        // dropped. For example, "1-2 3:4 " gives 年 1, 月 2, 日 3 and 时 4. Two separators in a row
        // store an empty piece, and a seventh piece onward is discarded.
        if (character == QLatin1String("-") || character == QLatin1String(" ") || character == QLatin1String(":")) {
            if (separators < std::size(keys))
                parts[keys[separators]] = piece.toStdString();
            ++separators;
            piece.clear();
        } else {
            piece += character;
        }
    }
    return parts;
}

void handleLatestIndex(const json::Value& index)
{
    // The trailing space ends the final piece, which cutDateParts would otherwise drop.
    const std::string date = index["date"].text() + " ";
    foundation::trace(date);
    DateParts parts = cutDateParts(date);
    paintSatellite(greenColour());
    startDownload(parts);
}

} // namespace veloran::shell
