#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace veloran::dispatch {

using Block = std::function<void()>;

// A place to run blocks. The main queue runs them on the main thread in the
// order queued; the global queue runs them concurrently on a thread pool.
class Queue {
public:
    virtual ~Queue() = default;
    virtual void async(Block block) = 0;
};

Queue& mainQueue();
Queue& globalQueue();

// A background queue that runs one block at a time, in the order queued, on
// the global pool.
std::shared_ptr<Queue> makeSerialQueue();

// The number of cores this process may run on (its CPU affinity).
size_t availableCores();

// Runs body(0) ... body(iterations - 1) concurrently on the global queue's
// threads and on the calling thread, and returns when all have returned.
// The caller takes part, so it never waits on a pool with no thread free.
void concurrentPerform(size_t iterations, const std::function<void(size_t)>& body);

// True on the thread that drives the main queue.
bool isMainThread();

// Runs `block` on the main queue and waits for it; runs it at once when
// already on the main thread.
void syncOnMain(const Block& block);

} // namespace veloran::dispatch
