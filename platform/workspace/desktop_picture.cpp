/*
 * Holds the one desktop backend of the process and passes picture queries and changes to it.
 * desktopBackend picks the backend lazily under one mutex, and setDesktopBackend replaces it. Both
 * mark the choice as made, so later calls return the stored pointer, null included. Each query
 * holds its own shared_ptr copy for the call, so a concurrent replacement cannot free the backend
 * mid-call.
 */
#include "platform/workspace/desktop_picture.h"

#include "platform/workspace/file_backend.h"
#include "platform/workspace/session_backends.h"

#include <mutex>

namespace veloran::workspace {
namespace {

std::mutex g_mutex;
bool g_chosen = false;
std::shared_ptr<DesktopBackend> g_backend;

std::shared_ptr<DesktopBackend> choose()
{
    Environment environment = processEnvironment();
    auto named = environment.find("VELORAN_DESKTOP");
    // Only a lowercase "file:" prefix selects the file backend; "file:/srv/pic.png" gives the
    // target "/srv/pic.png".
    if (named != environment.end() && named->second.rfind("file:", 0) == 0) {
        std::string target = named->second.substr(5);
        // An empty or relative target gives no backend at all, with no fallback to session
        // detection.
        if (target.empty() || target[0] != '/')
            return nullptr;
        return std::make_shared<FileBackend>(target);
    }
    return makeSessionBackend(environment);
}

} // namespace

std::shared_ptr<DesktopBackend> desktopBackend()
{
    std::lock_guard lock(g_mutex);
    if (!g_chosen) {
        g_backend = choose();
        g_chosen = true;
    }
    return g_backend;
}

void setDesktopBackend(std::shared_ptr<DesktopBackend> backend)
{
    std::lock_guard lock(g_mutex);
    g_backend = std::move(backend);
    g_chosen = true;
}

std::optional<DesktopImageOptions> desktopImageOptions(const Screen& screen)
{
    auto backend = desktopBackend();
    if (!backend)
        return std::nullopt;
    return backend->options(screen);
}

bool setDesktopImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                     std::string* error)
{
    auto backend = desktopBackend();
    if (!backend) {
        if (error)
            *error = "no desktop backend";
        return false;
    }
    return backend->setImage(file, screen, options, error);
}

} // namespace veloran::workspace
