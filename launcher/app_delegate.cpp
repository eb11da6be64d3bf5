#include "launcher/app_delegate.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/trace.h"
#include "platform/workspace/launch.h"
#include "platform/workspace/running_apps.h"

namespace veloran::launcher {

std::string deletingLastPathComponent(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : trimmed.substr(0, slash);
}

void AppDelegate::applicationDidFinishLaunching()
{
    foundation::trace("当当");
    // One look at the list, taken now: a Veloran that starts a moment later
    // is not noticed.
    for (const auto& app : workspace::runningApplications()) {
        if (!app.bundleIdentifier)
            continue;
        if (*app.bundleIdentifier == mainBundleIdentifier)
            return;
    }
    std::string path = foundation::Bundle::main().bundlePath();
    if (path.empty())
        return;
    for (int i = 0; i < helperNestingDepth; ++i)
        path = deletingLastPathComponent(path);
    workspace::launchApplication(path); // a failed launch is not retried
}

void AppDelegate::applicationWillTerminate() {}

} // namespace veloran::launcher
