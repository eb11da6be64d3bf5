#pragma once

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

// True on the thread that drives the main queue.
bool isMainThread();

// Runs `block` on the main queue and waits for it; runs it at once when
// already on the main thread.
void syncOnMain(const Block& block);

} // namespace veloran::dispatch
