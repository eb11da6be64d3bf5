#pragma once

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <memory>

namespace veloran::dispatch {

struct TimerState;

// A timer event source. Created suspended; it fires only once resumed and
// given a deadline. Each event submits the handler to the source's queue; an
// event that comes while the previous handler still waits is merged into it.
// After cancel() the handler never runs again, even for an event already due.
// The queue must outlive the source.
class TimerSource {
public:
    static std::shared_ptr<TimerSource> create(Queue& queue);
    ~TimerSource();

    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;

    void setEventHandler(Block handler);
    // A zero or negative interval makes the source fire once.
    void setTimer(TimePoint deadline, Duration interval, Duration leeway);
    void resume();
    void cancel();
    bool isCancelled() const;

private:
    explicit TimerSource(Queue& queue);
    std::shared_ptr<TimerState> m_state;
};

} // namespace veloran::dispatch
