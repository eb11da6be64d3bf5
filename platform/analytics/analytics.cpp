#include "platform/analytics/analytics.h"
#include "platform/analytics/crash_reporter.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/files.h"
#include "platform/foundation/library.h"
#include "platform/foundation/trace.h"
#include "platform/net/http_client.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace veloran::analytics {
namespace {

constexpr const char* kDefaultSecret = "5e3b8a1c-7d42-4f96-9a0e-2c6b1d8f4e73";
constexpr size_t kSpoolBound = 256u << 10;
constexpr size_t kCrashReportCap = 64u << 10;

struct State {
    std::mutex mutex;
    bool started = false;
    bool analyticsOn = false;
    std::string secret;
    std::string folder; // empty when there is no Library folder
    std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue();
    // Only touched on `queue`.
    bool sending = false;
    bool sendAgain = false;
};

// Lives for the whole process: blocks on its queue may outlive main().
State& state()
{
    static auto* s = new State;
    return *s;
}

std::string crashReportPath(const std::string& folder)
{
    return folder + "/crash-report.txt";
}

// An earlier run's report waits here, away from the one this run may write.
std::string previousCrashReportPath(const std::string& folder)
{
    return folder + "/crash-report.previous.txt";
}

std::string line(nlohmann::json record)
{
    // Crash reports may hold bytes that are no UTF-8; never let them throw.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Keeps the newest whole lines within the bound.
std::string trimmed(std::string spool)
{
    if (spool.size() <= kSpoolBound)
        return spool;
    size_t cut = spool.size() - kSpoolBound * 3 / 4;
    size_t next = spool.find('\n', cut == 0 ? 0 : cut - 1);
    return next == std::string::npos ? std::string() : spool.substr(next + 1);
}

// On the queue.
void append(const std::string& text)
{
    State& s = state();
    if (s.folder.empty())
        return;
    std::string spool = foundation::readFile(spoolPath(), kSpoolBound * 2).value_or(std::string());
    spool += text;
    if (!foundation::writeFileAtomically(spoolPath(), trimmed(std::move(spool))))
        foundation::trace("analytics: cannot write the spool");
}

std::string endpoint()
{
    const char* url = std::getenv("VELORAN_ANALYTICS_URL");
    return url && net::isHttpURL(url) ? std::string(url) : std::string();
}

// On the queue. One request at a time; what arrives meanwhile goes next.
void send()
{
    State& s = state();
    std::string url = endpoint();
    if (url.empty() || s.folder.empty())
        return;
    if (s.sending) {
        s.sendAgain = true;
        return;
    }
    std::string spool = foundation::readFile(spoolPath(), kSpoolBound * 2).value_or(std::string());
    if (spool.empty())
        return;
    s.sending = true;
    std::vector<std::string> headers{"Content-Type: application/x-ndjson", "App-Secret: " + s.secret};
    net::HttpClient::shared().post(
        url, spool, std::move(headers),
        [sent = spool](const net::HttpResponse& response) {
            State& s = state();
            s.sending = false;
            if (response.succeeded()) {
                // Drop what was sent, keeping lines added since.
                std::string now = foundation::readFile(spoolPath(), kSpoolBound * 2).value_or(std::string());
                if (now.compare(0, sent.size(), sent) == 0)
                    foundation::writeFileAtomically(spoolPath(), now.substr(sent.size()));
            }
            if (std::exchange(s.sendAgain, false) && response.succeeded())
                send();
        },
        s.queue.get());
}

// On the queue: a report left by a crash of an earlier run joins the spool.
void pickUpCrashReport()
{
    State& s = state();
    std::string path = previousCrashReportPath(s.folder);
    if (!foundation::fileExists(path))
        return;
    std::string report = foundation::readFile(path, kCrashReportCap).value_or("(unreadable crash report)");
    struct stat info {};
    std::time_t when = ::stat(path.c_str(), &info) == 0 ? info.st_mtime : std::time(nullptr);
    std::tm tm{};
    gmtime_r(&when, &tm);
    char time[40];
    std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S +0000", &tm);
    append(line({{"type", "crash"}, {"time", time}, {"report", report}}));
    foundation::removeItem(path);
}

} // namespace

std::string applicationSecret()
{
    const char* secret = std::getenv("VELORAN_ANALYTICS_SECRET");
    return secret && *secret ? std::string(secret) : std::string(kDefaultSecret);
}

std::string spoolPath()
{
    return state().folder + "/spool.jsonl";
}

void start(const std::string& secret, const std::vector<Service>& services)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (s.started)
        return;
    s.started = true;
    s.secret = secret;
    s.analyticsOn = std::find(services.begin(), services.end(), Service::analytics) != services.end();
    if (auto library = foundation::libraryFolder(); library && foundation::createDirectory(*library + "/Analytics"))
        s.folder = *library + "/Analytics";
    if (s.folder.empty())
        return;
    // The handler must be in place before anything can crash; the rest waits.
    bool crashReports = std::find(services.begin(), services.end(), Service::crashReports) != services.end();
    if (crashReports) {
        std::rename(crashReportPath(s.folder).c_str(), previousCrashReportPath(s.folder).c_str());
        installCrashHandler(crashReportPath(s.folder));
    }
    s.queue->async([crashReports] {
        if (crashReports)
            pickUpCrashReport();
        send();
    });
}

void event(const std::string& name)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.started || !s.analyticsOn || s.folder.empty())
        return;
    s.queue->async([text = line({{"type", "event"}, {"time", foundation::currentDateText()}, {"name", name}})] {
        append(text);
        send();
    });
}

} // namespace veloran::analytics
