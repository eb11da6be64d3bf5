#include "platform/dispatch/timer_source.h"
#include "platform/dispatch/internal.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <utility>

namespace veloran::dispatch {

struct TimerState {
    Queue* queue = nullptr;
    Block handler;
    TimePoint deadline{};
    Duration interval{};
    bool armed = false;
    bool resumed = false;
    bool cancelled = false;
    bool handlerQueued = false;
    bool handlerRunning = false;
    bool eventWhileRunning = false; // submitted again once the running handler returns
    uint64_t generation = 0;        // bumped on every setTimer, so stale heap entries are skipped
};

namespace {

// One ordered set of armed timers, fired either by a thread on the real
// clock or by ManualLoop::advance on the virtual one.
class Scheduler {
public:
    using Key = std::tuple<TimePoint, uint64_t>; // deadline, sequence

    void arm(const std::shared_ptr<TimerState>& state)
    {
        {
            std::lock_guard lock(mutex);
            if (state->cancelled || !state->resumed || !state->armed)
                return;
            // On the real clock a deadline already due is submitted now, not
            // when the thread wakes: work queued after this call then runs
            // after the first event, as a caller of "fire now" expects.
            const TimePoint current = std::chrono::steady_clock::now();
            if (!detail::virtualClock() && state->deadline <= current) {
                fireLocked(state, current);
                if (!state->armed)
                    return;
            } else {
                entries.emplace(Key{state->deadline, ++sequence}, Entry{state, state->generation});
            }
            startThreadLocked();
        }
        wake.notify_all();
    }

    std::optional<TimePoint> nextDeadline(TimePoint limit)
    {
        std::lock_guard lock(mutex);
        dropStaleLocked();
        if (entries.empty() || std::get<0>(entries.begin()->first) > limit)
            return std::nullopt;
        return std::get<0>(entries.begin()->first);
    }

    void fireDue(TimePoint at)
    {
        std::unique_lock lock(mutex);
        for (;;) {
            dropStaleLocked();
            if (entries.empty() || std::get<0>(entries.begin()->first) > at)
                return;
            auto node = entries.extract(entries.begin());
            auto state = node.mapped().state.lock();
            if (!state)
                continue;
            fireLocked(state, at);
        }
    }

    void cancelAll()
    {
        std::lock_guard lock(mutex);
        for (auto& [key, entry] : entries)
            if (auto state = entry.state.lock())
                state->cancelled = true;
        entries.clear();
    }

    std::mutex mutex;

private:
    struct Entry {
        std::weak_ptr<TimerState> state;
        uint64_t generation;
    };

    void dropStaleLocked()
    {
        while (!entries.empty()) {
            auto& entry = entries.begin()->second;
            auto state = entry.state.lock();
            if (state && !state->cancelled && state->generation == entry.generation)
                return;
            entries.erase(entries.begin());
        }
    }

    void fireLocked(const std::shared_ptr<TimerState>& state, TimePoint at)
    {
        if (state->handlerRunning)
            state->eventWhileRunning = true;
        else
            submitLocked(state);
        if (state->interval > Duration::zero()) {
            TimePoint next = state->deadline + state->interval;
            while (next <= at)
                next += state->interval;
            state->deadline = next;
            entries.emplace(Key{next, ++sequence}, Entry{state, state->generation});
        } else {
            state->armed = false;
        }
    }

    // One handler at a time per source, even on a concurrent queue: an event
    // that comes while it runs is submitted once it has returned.
    void submitLocked(const std::shared_ptr<TimerState>& state)
    {
        if (state->handlerQueued)
            return;
        state->handlerQueued = true;
        std::weak_ptr<TimerState> weak = state;
        state->queue->async([weak, this] {
            auto s = weak.lock();
            if (!s)
                return;
            Block handler;
            {
                std::lock_guard lock(mutex);
                s->handlerQueued = false;
                if (s->cancelled)
                    return;
                handler = s->handler;
                s->handlerRunning = true;
            }
            if (handler)
                handler();
            std::lock_guard lock(mutex);
            s->handlerRunning = false;
            if (std::exchange(s->eventWhileRunning, false) && !s->cancelled)
                submitLocked(s);
        });
    }

    void startThreadLocked()
    {
        if (threadStarted)
            return;
        threadStarted = true;
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            dropStaleLocked();
            if (detail::virtualClock() || entries.empty()) {
                wake.wait_for(lock, std::chrono::milliseconds(200));
                continue;
            }
            TimePoint first = std::get<0>(entries.begin()->first);
            TimePoint current = std::chrono::steady_clock::now();
            if (first > current) {
                wake.wait_until(lock, first);
                continue;
            }
            lock.unlock();
            fireDue(current);
            lock.lock();
        }
    }

    std::multimap<Key, Entry> entries;
    uint64_t sequence = 0;
    bool threadStarted = false;
    std::condition_variable wake;
};

Scheduler& scheduler()
{
    static auto* instance = new Scheduler; // lives as long as its thread
    return *instance;
}

} // namespace

TimerSource::TimerSource(Queue& queue) : m_state(std::make_shared<TimerState>())
{
    m_state->queue = &queue;
}

TimerSource::~TimerSource()
{
    cancel();
}

std::shared_ptr<TimerSource> TimerSource::create(Queue& queue)
{
    return std::shared_ptr<TimerSource>(new TimerSource(queue));
}

void TimerSource::setEventHandler(Block handler)
{
    std::lock_guard lock(scheduler().mutex);
    m_state->handler = std::move(handler);
}

void TimerSource::setTimer(TimePoint deadline, Duration interval, Duration /*leeway*/)
{
    {
        std::lock_guard lock(scheduler().mutex);
        m_state->deadline = deadline;
        m_state->interval = interval;
        m_state->armed = true;
        ++m_state->generation;
    }
    scheduler().arm(m_state);
}

void TimerSource::resume()
{
    {
        std::lock_guard lock(scheduler().mutex);
        if (m_state->resumed)
            return;
        m_state->resumed = true;
    }
    scheduler().arm(m_state);
}

void TimerSource::cancel()
{
    // The handler stays until the source itself goes: its captures are then
    // released by whoever drops the source, outside any lock of ours.
    std::lock_guard lock(scheduler().mutex);
    m_state->cancelled = true;
}

bool TimerSource::isCancelled() const
{
    std::lock_guard lock(scheduler().mutex);
    return m_state->cancelled;
}

namespace detail {
std::optional<TimePoint> nextTimerDeadline(TimePoint limit)
{
    return scheduler().nextDeadline(limit);
}
void fireDueTimers()
{
    scheduler().fireDue(now());
}
void cancelAllTimers()
{
    scheduler().cancelAll();
}
} // namespace detail

} // namespace veloran::dispatch
