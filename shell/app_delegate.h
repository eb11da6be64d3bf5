#pragma once

#include "engine/refresh.h"
#include "platform/json/json_value.h"
#include "platform/ui/application.h"

#include <cstdint>
#include <string>

namespace veloran::shell {

// The application's delegate: the launch order, the two repeating timers,
// reopening and the last closed window.
class AppDelegate : public ui::ApplicationDelegate {
public:
    AppDelegate() = default;

    int64_t 是否激活 = 0;

    void applicationOpenURLs(const QList<QUrl>& urls) override;
    void applicationWillFinishLaunching() override;
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
    void applicationDidBecomeActive() override;
    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;
    void applicationDidHide() override;
    bool applicationShouldTerminateAfterLastWindowClosed() override;
};

// The action of "后台任务": asks the image service for its newest image.
// The variant started at launch prints "检测是否存在" first; the one the
// reachable report starts prints nothing.
void checkLatestIndex(bool printTrace);
// The index's answer: traces its date, cuts it into dateParts, paints the
// satellite indicator green and hands the parts to startDownload.
void handleLatestIndex(const json::Value& index);
// The cutting rule: pieces between "-", " " and ":" (user-perceived
// characters), stored under 年 月 日 时 分 秒 in turn; later pieces dropped.
DateParts cutDateParts(const std::string& text);

// Timer names and intervals.
inline constexpr const char* kPollTimer = "后台任务";
inline constexpr double kPollInterval = 160.0;
inline constexpr const char* kOfflineTimer = "离线检测";
inline constexpr double kOfflineInterval = 540.0;

} // namespace veloran::shell
