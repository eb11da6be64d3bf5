#include "platform/foundation/library.h"
#include "platform/foundation/files.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace veloran::foundation {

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
        if (home.empty())
            return std::nullopt;
        dataHome = home + "/.local/share";
    }
    while (dataHome.size() > 1 && dataHome.back() == '/')
        dataHome.pop_back();
    std::string folder = dataHome + "/Com.Pondrake.Tessmor/Library";
    if (!isDirectory(folder) && !createDirectory(folder))
        return std::nullopt;
    return folder;
}

} // namespace veloran::foundation
