#pragma once

#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veloran {

// Named timers. A name asked for while it is live gets the smallest free
// decimal suffix; cancelling a name cancels it and, in creation order, the
// timers suffixed under it, up to the first one already gone.
//
// One call comes from a global-queue thread (the wallpaper's one-shot), so
// every operation holds one lock; it is released before an action runs, so
// actions may use the registry freely.
class 定时器 {
public:
    using Action = std::function<void()>;

    std::map<std::string, std::shared_ptr<dispatch::TimerSource>> timerContainer;
    std::map<std::string, std::vector<std::string>> TimeAll;

    void scheduleAfterInterval(const std::optional<std::string>& name, dispatch::Queue& queue, bool repeats,
                               Action action, double interval);
    void scheduleNow(const std::optional<std::string>& name, dispatch::Queue& queue, bool repeats, Action action,
                     double interval);
    void cancelTimerGroup(const std::string& name);

    // Snapshots for tests and diagnostics, taken under the lock.
    bool isLive(const std::string& finalName) const;
    std::optional<std::vector<std::string>> group(const std::string& name) const;

private:
    void schedule(const std::optional<std::string>& name, dispatch::Queue& queue, bool repeats, Action action,
                  double interval, bool now);
    void cancelGroupLocked(const std::string& name);
    void pruneLocked();

    mutable std::mutex m_mutex;
};

// The process-wide registry, created on first use and never destroyed.
定时器& timerRegistry();

} // namespace veloran
