#include "shell/app_main.h"

#include "platform/dispatch/main_loop.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/library.h"
#include "platform/foundation/trace.h"
#include "platform/ui/application.h"
#include "platform/workspace/desktop_picture.h"
#include "platform/workspace/file_backend.h"
#include "platform/workspace/single_instance.h"
#include "shell/app_delegate.h"
#include "shell/secondary_windows.h"
#include "shell/sudo_root.h"
#include "shell/view_controller.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace veloran::shell {
namespace {

// Without a desktop to talk to, the picture goes to a file in the Library
// folder, so that the program still does its whole job. Returns the file the
// picture goes to, when it is such a file.
std::optional<std::string> chooseDesktop()
{
    auto backend = workspace::desktopBackend();
    if (!backend) {
        const char* named = std::getenv("VELORAN_DESKTOP");
        const auto library = foundation::libraryFolder();
        if ((named && *named) || !library)
            return std::nullopt;
        backend = std::make_shared<workspace::FileBackend>(*library + "/Desktop/current.jpg");
        workspace::setDesktopBackend(backend);
    }
    auto* file = dynamic_cast<workspace::FileBackend*>(backend.get());
    if (!file)
        return std::nullopt;
    foundation::trace("desktop picture: " + file->target());
    return file->target();
}

} // namespace

int runApplication(int argc, char** argv)
{
    // Said before anything else, even a hand-over to a running instance:
    // root's picture changes, not the desktop in front of the user.
    if (auto note = sudoRootNote(geteuid(), std::getenv("SUDO_USER")))
        foundation::trace(*note);
    // Never freed: the process ends with it, and whatever still holds
    // windows at exit finds the application in place.
    auto* app = new ui::Application(argc, argv);
    dispatch::attachMainQueueToQtEventLoop();
    // A second start hands over to the running instance and leaves.
    const auto claim = workspace::claimSingleInstance(foundation::Bundle::main().identifier());
    if (claim != workspace::InstanceClaim::Primary)
        return claim == workspace::InstanceClaim::ActivatedRunning ? 0 : 1;
    const auto library = foundation::libraryFolder(); // created at start
    const auto desktopFile = chooseDesktop();
    // What a run killed while writing left behind; never another instance's.
    foundation::removeLeftoverTemporaryFiles(library.value_or(""),
                                             desktopFile ? std::vector{*desktopFile} : std::vector<std::string>{});

    registerShellClasses();
    registerSecondaryWindows();
    app->setDelegate(std::make_shared<AppDelegate>());
    // Started again, or activated from the desktop: a reopen.
    workspace::setReopenHandler([](bool) {
        if (auto* shared = ui::Application::shared())
            shared->activate();
    });
    if (!app->launch(ui::Storyboard::named(QStringLiteral("Main"))))
        std::fprintf(stderr, "the storyboard Main has no initial window\n");
    const int code = app->run();
    std::fflush(stdout);
    std::exit(code);
    return 0;
}

} // namespace veloran::shell
