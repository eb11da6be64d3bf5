#pragma once

#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"

#include <functional>
#include <memory>
#include <string>

namespace veloran::net {

// Answers whether `host` can be reached from here at this moment. It may
// block (name resolution), so it runs off the main thread.
using ReachabilityProbe = std::function<bool(const std::string& host)>;

// The real probe: the name resolves, and the system has a route to one of
// its addresses (a UDP socket is connected, which only looks up the route:
// nothing is sent to the host).
bool probeRoute(const std::string& host);

// The host that the program watches: VELORAN_PROBE_HOST, else the image
// service's host.
std::string probeHost();

// Watches the reachability of one host. Once started it reports on the main
// queue: first the state at start, then each change, found by probing every
// few seconds on a background thread of its own. Stopping or destroying it
// drops reports still on their way.
class Reachability {
public:
    using Handler = std::function<void(Reachability&)>;

    struct Options {
        ReachabilityProbe probe = probeRoute;
        dispatch::Duration interval = dispatch::seconds(5);
        // Where probes run; null: a thread of the monitor's own. Tests pass a
        // serial queue so that the manual main loop waits for the probes.
        std::shared_ptr<dispatch::Queue> probeQueue;
    };

    // Null when the host name cannot be watched (empty, too long, or holding
    // blanks or control characters).
    static std::unique_ptr<Reachability> create(const std::string& host);
    static std::unique_ptr<Reachability> create(const std::string& host, Options options);
    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    const std::string& host() const { return m_host; }
    void setReachableHandler(Handler handler) { m_reachable = std::move(handler); }
    void setUnreachableHandler(Handler handler) { m_unreachable = std::move(handler); }

    // False when it runs already or cannot start. Call on the main thread.
    bool start();
    void stop();

private:
    struct Shared;
    Reachability(std::string host, Options options);
    void report(bool reachable);

    std::string m_host;
    Options m_options;
    Handler m_reachable;
    Handler m_unreachable;
    std::shared_ptr<Shared> m_shared;
};

} // namespace veloran::net
