#include "platform/foundation/library.h"
#include "platform/foundation/files.h"
#include "platform/foundation/trace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace veloran::foundation {
namespace {

// Without a usable Library no cycle ever runs: the reason is said once, and
// again only when it changes, not at every use.
void sayProblem(const std::string& problem)
{
    traceOnChange("library", problem.empty() ? problem : "Library folder cannot be used: " + problem);
}

} // namespace

std::optional<std::string> libraryFolder()
{
    std::string dataHome;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        dataHome = xdg;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h && h[0] == '/')
            home = h;
        else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
            home = pw->pw_dir;
        if (home.empty()) {
            sayProblem("neither XDG_DATA_HOME nor HOME names a folder");
            return std::nullopt;
        }
        dataHome = home + "/.local/share";
    }
    while (dataHome.size() > 1 && dataHome.back() == '/')
        dataHome.pop_back();
    std::string folder = dataHome + "/Com.Pondrake.Tessmor/Library";
    std::string error;
    if (!isDirectory(folder) && !createDirectory(folder, &error)) {
        sayProblem(folder + ": " + error);
        return std::nullopt;
    }
    // A folder that exists but refuses writes (another user's, a read-only
    // file system) still serves reads; only the reason is said.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        sayProblem(folder + ": " + std::strerror(errno));
    else
        sayProblem("");
    return folder;
}

} // namespace veloran::foundation
