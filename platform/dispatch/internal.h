#pragma once

// Shared between the files of this folder only.

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <functional>
#include <optional>

namespace veloran::dispatch::detail {

// Main queue
void setMainWaker(std::function<void()> waker);
void setMainThreadToCurrent();
// Runs the blocks queued so far (not those they queue). Returns how many ran.
size_t runMainPending();
bool mainHasPending();
void clearMain();

// Global pool
size_t globalInFlight();
void waitGlobalIdleFor(std::chrono::milliseconds d);

// Clock
void setVirtualClock(bool on);
bool virtualClock();
void setVirtualNow(TimePoint t);

// Timers
// Earliest deadline of a live, armed timer at or before `limit`.
std::optional<TimePoint> nextTimerDeadline(TimePoint limit);
// Fires every timer due at the virtual `now()`.
void fireDueTimers();
void cancelAllTimers();

} // namespace veloran::dispatch::detail
