#include "engine/timers/timer_registry.h"

#include "platform/dispatch/clock.h"

#include <algorithm>

namespace veloran {

void 定时器::scheduleAfterInterval(const std::optional<std::string>& name, dispatch::Queue& queue, bool repeats,
                                   Action action, double interval)
{
    schedule(name, queue, repeats, std::move(action), interval, false);
}

void 定时器::scheduleNow(const std::optional<std::string>& name, dispatch::Queue& queue, bool repeats, Action action,
                         double interval)
{
    schedule(name, queue, repeats, std::move(action), interval, true);
}

void 定时器::schedule(const std::optional<std::string>& requested, dispatch::Queue& queue, bool repeats, Action action,
                      double interval, bool now)
{
    if (!requested)
        return;
    std::lock_guard lock(m_mutex);
    std::string name = *requested;
    if (timerContainer.count(name)) {
        std::string free;
        for (unsigned long i = 0;; ++i) {
            free = name + std::to_string(i);
            if (!timerContainer.count(free))
                break;
        }
        TimeAll[name].push_back(free);
        name = free;
    }

    auto source = dispatch::TimerSource::create(queue);
    source->resume();
    timerContainer[name] = source;
    TimeAll[name] = {name};

    // The handler goes in before the deadline, so no event can find it missing.
    source->setEventHandler([this, action = std::move(action), repeats, name] {
        action();
        if (!repeats)
            cancelTimerGroup(name);
    });
    const auto start = dispatch::now() + (now ? dispatch::Duration::zero() : dispatch::seconds(interval));
    source->setTimer(start, dispatch::seconds(interval), std::chrono::milliseconds(1));
}

void 定时器::cancelTimerGroup(const std::string& name)
{
    std::vector<std::shared_ptr<dispatch::TimerSource>> ended;
    {
        std::lock_guard lock(m_mutex);
        auto group = TimeAll.find(name);
        if (group == TimeAll.end())
            return;
        for (const std::string& listed : std::vector<std::string>(group->second)) {
            auto live = timerContainer.find(listed);
            if (live == timerContainer.end())
                break;
            live->second->cancel();
            ended.push_back(std::move(live->second));
            timerContainer.erase(live);
        }
        pruneLocked();
    }
    // `ended` goes out of scope here, outside the lock: a source's handler
    // owns its action, whose captures may call back into the registry.
}

void 定时器::pruneLocked()
{
    // An entry none of whose timers is live changes nothing that any call
    // can see; dropping such entries keeps months of watchdogs from piling up.
    if (TimeAll.size() <= 2 * timerContainer.size() + 64)
        return;
    std::erase_if(TimeAll, [this](const auto& entry) {
        return std::none_of(entry.second.begin(), entry.second.end(),
                            [this](const std::string& n) { return timerContainer.count(n) > 0; });
    });
}

bool 定时器::isLive(const std::string& finalName) const
{
    std::lock_guard lock(m_mutex);
    return timerContainer.count(finalName) > 0;
}

std::optional<std::vector<std::string>> 定时器::group(const std::string& name) const
{
    std::lock_guard lock(m_mutex);
    auto it = TimeAll.find(name);
    if (it == TimeAll.end())
        return std::nullopt;
    return it->second;
}

定时器& timerRegistry()
{
    static auto* registry = new 定时器; // never destroyed
    return *registry;
}

} // namespace veloran
