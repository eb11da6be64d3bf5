#pragma once

#include "platform/dispatch/clock.h"

#include <functional>

namespace veloran::dispatch {

// Drives the main queue from the Qt event loop of the calling thread, which
// becomes the main thread. Needs a QCoreApplication (or subclass) to exist.
void attachMainQueueToQtEventLoop();

// A main loop for tests: the calling thread becomes the main thread, the
// clock becomes virtual and nothing runs until asked to.
class ManualLoop {
public:
    ManualLoop();
    ~ManualLoop();
    ManualLoop(const ManualLoop&) = delete;
    ManualLoop& operator=(const ManualLoop&) = delete;

    // Runs main-queue blocks and waits for global-queue work until neither
    // has anything left. Timers fire only through advance().
    void runUntilIdle();
    // Moves the virtual clock forward by `d`, firing every timer that falls
    // due on the way, in deadline order, each at its own moment.
    void advance(Duration d);
    // Runs main-queue blocks as they come (answers from real I/O, say) until
    // `done` holds or `realTimeout` of wall time has passed. Returns `done()`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds realTimeout = std::chrono::seconds(20));
    TimePoint now() const;
};

} // namespace veloran::dispatch
