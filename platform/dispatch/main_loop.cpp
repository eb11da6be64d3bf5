/*
 * Runs the main dispatch queue either inside Qt's event loop or by hand in tests. MainQueueDriver
 * posts one custom event per wake, with an atomic flag folding repeated wakes into one. ManualLoop
 * turns on the virtual clock and drives main-queue blocks, due timers and waits for global work
 * itself.
 */
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/internal.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>
#include <thread>

namespace veloran::dispatch {
namespace {

const QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lives on the main thread; each posted event drains what the main queue
// holds at that moment, so Qt's own events get their turn in between.
class MainQueueDriver final : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() != kDrainEvent)
            return QObject::event(e);
        // The flag is cleared before draining, so a block queued during the drain posts a fresh
        // event instead of being lost.
        m_wakePending = false;
        detail::runMainPending();
        // Blocks queued by the drained ones wait for the next event, which lets Qt's events run in
        // between.
        if (detail::mainHasPending())
            wake();
        return true;
    }

    void wake()
    {
        if (!m_wakePending.exchange(true))
            QCoreApplication::postEvent(this, new QEvent(kDrainEvent));
    }

private:
    std::atomic<bool> m_wakePending{false};
};

} // namespace

void attachMainQueueToQtEventLoop()
{
    detail::setMainThreadToCurrent();
    auto* driver = new MainQueueDriver;
    driver->setParent(QCoreApplication::instance());
    detail::setMainWaker([driver] { driver->wake(); });
    // Once the application destroys the driver, the waker is cleared so that later wakes never
    // reach a freed object.
    QObject::connect(driver, &QObject::destroyed, [] { detail::setMainWaker(nullptr); });
    driver->wake(); // blocks queued before the loop existed
}

ManualLoop::ManualLoop()
{
    detail::setMainWaker(nullptr);
    detail::setMainThreadToCurrent();
    detail::setVirtualClock(true);
}

ManualLoop::~ManualLoop()
{
    // Timers are cancelled first so that the final drain cannot start new timer work.
    detail::cancelAllTimers();
    runUntilIdle();
    detail::clearMain();
    detail::setVirtualClock(false);
}

void ManualLoop::runUntilIdle()
{
    for (;;) {
        detail::fireDueTimers(); // a timer due now runs as soon as the queue is free
        if (detail::runMainPending() > 0)
            continue;
        if (detail::globalInFlight() == 0 && !detail::mainHasPending())
            return;
        detail::waitGlobalIdleFor(std::chrono::milliseconds(5));
    }
}

// Steps the virtual clock from one timer deadline to the next, up to the target. With timers at
// +0.3 s and +0.7 s, advance(1 s) sets the clock to +0.3 s, fires that timer and drains, does the
// same at +0.7 s, then moves to +1 s.
void ManualLoop::advance(Duration d)
{
    const TimePoint target = now() + d;
    runUntilIdle();
    for (;;) {
        auto next = detail::nextTimerDeadline(target);
        if (!next)
            break;
        // An overdue deadline fires without moving the clock backwards.
        if (*next > now())
            detail::setVirtualNow(*next);
        detail::fireDueTimers();
        runUntilIdle();
    }
    if (target > now())
        detail::setVirtualNow(target);
    runUntilIdle();
}

bool ManualLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout)
{
    // The timeout is measured in real time even while the virtual clock is on.
    const auto giveUp = std::chrono::steady_clock::now() + realTimeout;
    for (;;) {
        detail::runMainPending();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= giveUp)
            return false;
        // The loop sleeps a real millisecond only when the main queue is empty, which gives
        // global-queue threads time to post their results.
        if (!detail::mainHasPending())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TimePoint ManualLoop::now() const
{
    return dispatch::now();
}

} // namespace veloran::dispatch
