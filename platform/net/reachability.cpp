#include "platform/net/reachability.h"
#include "platform/dispatch/timer_source.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace veloran::net {
namespace {

// A queue with one thread of its own that ends once the queue is let go.
// The thread is detached: a probe stuck in name resolution must not hold up
// whoever drops the monitor.
class ThreadQueue final : public dispatch::Queue {
public:
    ThreadQueue() : m_state(std::make_shared<State>())
    {
        std::thread([state = m_state] { state->work(); }).detach();
    }
    ~ThreadQueue() override
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->closing = true;
        }
        m_state->ready.notify_one();
    }
    void async(dispatch::Block block) override
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->blocks.push_back(std::move(block));
        }
        m_state->ready.notify_one();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<dispatch::Block> blocks;
        bool closing = false;
        void work()
        {
            for (;;) {
                dispatch::Block block;
                {
                    std::unique_lock lock(mutex);
                    ready.wait(lock, [this] { return closing || !blocks.empty(); });
                    if (blocks.empty())
                        return;
                    block = std::move(blocks.front());
                    blocks.pop_front();
                }
                block();
            }
        }
    };
    std::shared_ptr<State> m_state;
};

bool validHost(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    for (unsigned char c : host)
        if (c <= ' ' || c == 0x7f)
            return false;
    return true;
}

} // namespace

// What the probing side shares with the main thread. Reports check `live`
// on the main thread, so a stopped monitor hears nothing more.
struct Reachability::Shared {
    std::mutex mutex;
    bool live = true;
    std::optional<bool> last; // touched by the probing side only
    std::shared_ptr<dispatch::Queue> queue;
    std::shared_ptr<dispatch::TimerSource> timer;
};

bool probeRoute(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), "443", &hints, &found) != 0 || !found)
        return false;
    bool routed = false;
    for (addrinfo* a = found; a && !routed; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        routed = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return routed;
}

std::string probeHost()
{
    const char* host = std::getenv("VELORAN_PROBE_HOST");
    return host && *host ? host : "himawari8.nict.go.jp";
}

std::unique_ptr<Reachability> Reachability::create(const std::string& host)
{
    return create(host, Options{});
}

std::unique_ptr<Reachability> Reachability::create(const std::string& host, Options options)
{
    if (!validHost(host) || !options.probe)
        return nullptr;
    return std::unique_ptr<Reachability>(new Reachability(host, std::move(options)));
}

Reachability::Reachability(std::string host, Options options) : m_host(std::move(host)), m_options(std::move(options))
{
}

Reachability::~Reachability()
{
    stop();
}

bool Reachability::start()
{
    if (m_shared)
        return false;
    auto shared = std::make_shared<Shared>();
    shared->queue = m_options.probeQueue ? m_options.probeQueue : std::make_shared<ThreadQueue>();
    auto timer = dispatch::TimerSource::create(*shared->queue);
    if (!timer)
        return false;
    shared->timer = timer;

    // The probing side holds the shared state, never the monitor itself.
    std::weak_ptr<Shared> weak = shared;
    const std::string host = m_host;
    const ReachabilityProbe probe = m_options.probe;
    Reachability* self = this;
    timer->setEventHandler([weak, host, probe, self] {
        const auto state = weak.lock();
        if (!state)
            return;
        {
            std::lock_guard lock(state->mutex);
            if (!state->live)
                return;
        }
        const bool reachable = probe(host);
        if (state->last == reachable)
            return;
        state->last = reachable;
        dispatch::mainQueue().async([weak, self, reachable] {
            const auto current = weak.lock();
            if (!current)
                return;
            {
                std::lock_guard lock(current->mutex);
                if (!current->live)
                    return;
            }
            self->report(reachable);
        });
    });
    // The first probe as soon as the main loop runs, the timer then probes
    // every interval. Waiting for the loop keeps the first report behind
    // whatever the launch queued on the main queue after this start.
    timer->setTimer(dispatch::now(), m_options.interval, dispatch::seconds(0.1));
    m_shared = std::move(shared);
    dispatch::mainQueue().async([weak] {
        if (const auto state = weak.lock())
            state->timer->resume();
    });
    return true;
}

void Reachability::stop()
{
    if (!m_shared)
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->live = false;
    }
    m_shared->timer->cancel();
    m_shared.reset();
}

void Reachability::report(bool reachable)
{
    // A copy: the handler may stop or replace this monitor.
    Handler handler = reachable ? m_reachable : m_unreachable;
    if (handler)
        handler(*this);
}

} // namespace veloran::net
