/*
 * Reads the main screen's desktop-picture options and sets a file as the first screen's picture,
 * tracing why it was not set.
 */
#include "engine/desktop.h"

#include "platform/foundation/trace.h"

namespace veloran {

std::optional<workspace::DesktopImageOptions> mainScreenDesktopOptions()
{
    auto screen = workspace::mainScreen();
    if (!screen)
        return std::nullopt;
    return workspace::desktopImageOptions(*screen);
}

bool setPictureOfFirstScreen(const std::string& file, const std::optional<workspace::DesktopImageOptions>& options)
{
    auto all = workspace::screens();
    // The trace tells three causes apart: no screen, no backend, or a backend that gave no
    // options.
    if (all.empty() || !options) {
        const auto backend = workspace::desktopBackend();
        foundation::trace(std::string("desktop picture not set: ") +
                          (all.empty() ? "no screen"
                           : !backend  ? "no desktop backend for this session"
                                       : "the desktop (" + backend->name() + ") cannot be reached"));
        return false;
    }
    // A refused picture is no shown picture: callers keep their files and
    // report nothing.
    std::string error;
    // setDesktopImage fills error on refusal, and its text goes into the trace line.
    if (!workspace::setDesktopImage(file, all.front(), *options, &error)) {
        foundation::trace("desktop picture not set: " + error);
        return false;
    }
    return true;
}

} // namespace veloran
