/*
 * Implements the main queue, the global thread pool, serial queues and the helpers built on them.
 * The main queue only collects blocks: its driver runs them through runMainPending, and a waker it
 * sets through setMainWaker is called after each async so it knows there is work. The global pool
 * is a fixed set of detached threads that take blocks from one shared deque and count the blocks
 * not yet finished, which lets waitGlobalIdleFor wait until it goes idle. Serial queues and
 * concurrentPerform put their work on that pool, and syncOnMain relies on the thread id recorded
 * by setMainThreadToCurrent.
 */
#include "platform/dispatch/queue.h"
#include "platform/dispatch/internal.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

namespace veloran::dispatch {
namespace {

class MainQueue final : public Queue {
public:
    void async(Block block) override
    {
        // The waker is copied under the lock and called after it is released, so a waker that
        // queues or runs blocks itself cannot deadlock on m_mutex.
        std::function<void()> waker;
        {
            std::lock_guard lock(m_mutex);
            m_blocks.push_back(std::move(block));
            waker = m_waker;
        }
        if (waker)
            waker();
    }

    size_t runPending()
    {
        // Swapping out the whole deque lets blocks run without the lock. A block queued while this
        // batch runs lands in the fresh deque and waits for the next call.
        std::deque<Block> batch;
        {
            std::lock_guard lock(m_mutex);
            batch.swap(m_blocks);
        }
        for (auto& block : batch)
            block();
        return batch.size();
    }

    bool hasPending()
    {
        std::lock_guard lock(m_mutex);
        return !m_blocks.empty();
    }

    void clear()
    {
        // Declared before the lock guard, so it is destroyed after the lock is released and the
        // dropped blocks' captures are freed outside m_mutex.
        std::deque<Block> dropped;
        std::lock_guard lock(m_mutex);
        dropped.swap(m_blocks);
    }

    void setWaker(std::function<void()> waker)
    {
        std::lock_guard lock(m_mutex);
        m_waker = std::move(waker);
    }

    // A default-constructed id matches no running thread, so isMainThread is false until
    // setMainThreadToCurrent has been called.
    std::atomic<std::thread::id> mainThread{std::thread::id{}};

private:
    std::mutex m_mutex;
    std::deque<Block> m_blocks;
    std::function<void()> m_waker;
};

class GlobalPool final : public Queue {
public:
    GlobalPool()
    {
        // At least two threads even when hardware_concurrency reports 0 or 1. The threads are
        // detached and loop forever, so the pool must never be destroyed.
        unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i)
            std::thread([this] { work(); }).detach();
    }

    void async(Block block) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_blocks.push_back(std::move(block));
            // Counted at queue time, not at start, so a block still waiting in the deque already
            // keeps the pool from looking idle.
            ++m_inFlight;
        }
        m_ready.notify_one();
    }

    size_t inFlight()
    {
        std::lock_guard lock(m_mutex);
        return m_inFlight;
    }

    void waitIdleFor(std::chrono::milliseconds d)
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait_for(lock, d, [this] { return m_inFlight == 0; });
    }

private:
    void work()
    {
        for (;;) {
            Block block;
            {
                std::unique_lock lock(m_mutex);
                m_ready.wait(lock, [this] { return !m_blocks.empty(); });
                block = std::move(m_blocks.front());
                m_blocks.pop_front();
            }
            block();
            // Dropping the block before the count goes down releases its captures first, so a
            // waiter woken by m_idle never sees them still alive.
            block = nullptr;
            {
                std::lock_guard lock(m_mutex);
                --m_inFlight;
            }
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_idle;
    std::deque<Block> m_blocks;
    size_t m_inFlight = 0;
};

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
public:
    void async(Block block) override
    {
        bool start = false;
        {
            std::lock_guard lock(m_mutex);
            m_blocks.push_back(std::move(block));
            // Only the call that finds no drain running starts one; later calls just append. The
            // captured shared_ptr keeps the queue alive until its drain returns.
            start = !m_draining;
            m_draining = true;
        }
        if (start)
            globalQueue().async([self = shared_from_this()] { self->drain(); });
    }

private:
    void drain()
    {
        for (;;) {
            Block block;
            {
                std::lock_guard lock(m_mutex);
                // m_draining is cleared under the same lock that async checks, so a block queued
                // right after the deque empties always starts a new drain and is never stranded.
                if (m_blocks.empty()) {
                    m_draining = false;
                    return;
                }
                block = std::move(m_blocks.front());
                m_blocks.pop_front();
            }
            block();
        }
    }

    std::mutex m_mutex;
    std::deque<Block> m_blocks;
    bool m_draining = false;
};

// Both live for the whole process: pool threads and late blocks may still
// reach them while statics are being destroyed.
MainQueue& theMain()
{
    static auto* queue = new MainQueue;
    return *queue;
}

GlobalPool& thePool()
{
    static auto* pool = new GlobalPool;
    return *pool;
}

} // namespace

Queue& mainQueue()
{
    return theMain();
}
Queue& globalQueue()
{
    return thePool();
}
std::shared_ptr<Queue> makeSerialQueue()
{
    return std::make_shared<SerialQueue>();
}

size_t availableCores()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // When the affinity cannot be read, one core is assumed, which makes concurrentPerform run
    // everything on the caller.
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0)
        return 1;
    return std::max(1, CPU_COUNT(&cpus));
}

void concurrentPerform(size_t iterations, const std::function<void(size_t)>& body)
{
    // Shared with helpers that may start after everything is done and then
    // find nothing left to do.
    struct Work {
        std::atomic<size_t> next{0};
        size_t count = 0;
        size_t done = 0;
        std::mutex mutex;
        std::condition_variable finished;
        const std::function<void(size_t)>* body = nullptr;
    };
    if (iterations == 0)
        return;
    auto work = std::make_shared<Work>();
    work->count = iterations;
    work->body = &body;
    // Each thread claims indices with fetch_add until one is past count, so each index runs
    // exactly once. A late helper gets an index at or past count and never dereferences body,
    // which stays valid only until the caller returns.
    auto run = [](Work& w) {
        for (size_t i; (i = w.next.fetch_add(1)) < w.count;) {
            (*w.body)(i);
            std::lock_guard lock(w.mutex);
            if (++w.done == w.count)
                w.finished.notify_all();
        }
    };
    // Helpers only for the cores this process may run on: on one core they
    // would only take turns with the caller.
    const size_t helpers = std::min(iterations, availableCores()) - 1;
    for (size_t h = 0; h < helpers; ++h)
        globalQueue().async([work, run] { run(*work); });
    run(*work);
    std::unique_lock lock(work->mutex);
    // The caller waits for every body to finish, not just its own share, since helpers may still
    // be running claimed indices.
    work->finished.wait(lock, [&] { return work->done == work->count; });
}

bool isMainThread()
{
    return theMain().mainThread.load() == std::this_thread::get_id();
}

void syncOnMain(const Block& block)
{
    if (isMainThread()) {
        block();
        return;
    }
    // The promise lives on this stack; capturing it by reference holds because this thread waits
    // until set_value has run.
    std::promise<void> done;
    theMain().async([&] {
        block();
        done.set_value();
    });
    done.get_future().wait();
}

namespace detail {
void setMainWaker(std::function<void()> waker)
{
    theMain().setWaker(std::move(waker));
}
void setMainThreadToCurrent()
{
    theMain().mainThread = std::this_thread::get_id();
}
size_t runMainPending()
{
    return theMain().runPending();
}
bool mainHasPending()
{
    return theMain().hasPending();
}
void clearMain()
{
    theMain().clear();
}
size_t globalInFlight()
{
    return thePool().inFlight();
}
void waitGlobalIdleFor(std::chrono::milliseconds d)
{
    thePool().waitIdleFor(d);
}
} // namespace detail

} // namespace veloran::dispatch
