#include "engine/desktop.h"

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
    if (all.empty() || !options)
        return false;
    workspace::setDesktopImage(file, all.front(), *options);
    return true;
}

} // namespace veloran
