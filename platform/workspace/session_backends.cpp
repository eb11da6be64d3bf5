#include "platform/workspace/session_backends.h"

extern char** environ;

namespace veloran::workspace {

std::shared_ptr<DesktopBackend> makeSessionBackend(const Environment& /*environment*/)
{
    // No desktop session backend is available yet: the desktop is left alone.
    return nullptr;
}

Environment processEnvironment()
{
    Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        auto eq = text.find('=');
        if (eq != std::string::npos)
            environment[text.substr(0, eq)] = text.substr(eq + 1);
    }
    return environment;
}

} // namespace veloran::workspace
