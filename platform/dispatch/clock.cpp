/*
 * now() and sleepFor() read either the steady clock or a virtual nanosecond count kept in atomics,
 * and the detail functions switch between the two. Under the virtual clock, time moves only
 * through sleepFor or setVirtualNow.
 */
#include "platform/dispatch/clock.h"
#include "platform/dispatch/internal.h"

#include <atomic>
#include <thread>

namespace veloran::dispatch {
namespace {
std::atomic<bool> g_virtual{false};
std::atomic<TimePoint::rep> g_virtualNow{0};
} // namespace

TimePoint now()
{
    if (g_virtual.load())
        return TimePoint(TimePoint::duration(g_virtualNow.load()));
    return std::chrono::steady_clock::now();
}

void sleepFor(Duration d)
{
    if (d <= Duration::zero())
        return;
    if (g_virtual.load()) {
        // Sleeping under the virtual clock just adds d to the count and returns at once.
        g_virtualNow.fetch_add(std::chrono::duration_cast<TimePoint::duration>(d).count());
        return;
    }
    std::this_thread::sleep_for(d);
}

namespace detail {
void setVirtualClock(bool on)
{
    // The count starts at the real current time, so deadlines taken just before the switch stay
    // close.
    if (on)
        g_virtualNow = std::chrono::steady_clock::now().time_since_epoch().count();
    g_virtual = on;
}
bool virtualClock()
{
    return g_virtual.load();
}
void setVirtualNow(TimePoint t)
{
    g_virtualNow = t.time_since_epoch().count();
}
} // namespace detail

} // namespace veloran::dispatch
