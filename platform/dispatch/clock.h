#pragma once

#include <chrono>

namespace veloran::dispatch {

// The monotonic clock that timers use. It stands still while the machine
// sleeps (CLOCK_MONOTONIC). Tests replace it with a virtual clock.
using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

TimePoint now();

// Blocks the calling thread for `d`. Under the virtual clock the time moves
// on at once and nothing is run meanwhile, as with a real blocked thread.
void sleepFor(Duration d);

constexpr Duration seconds(double s)
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

} // namespace veloran::dispatch
