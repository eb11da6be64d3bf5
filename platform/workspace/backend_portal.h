#pragma once

#include "platform/workspace/session_backends.h"

namespace veloran::workspace {

// The desktop portal's Wallpaper interface (org.freedesktop.portal.Desktop,
// SetWallpaperURI), for desktops that nothing else fits. It keeps no
// options: a portal that answers gives an empty map.
class PortalBackend final : public DesktopBackend {
public:
    explicit PortalBackend(Environment environment) : m_environment(std::move(environment)) {}
    std::string name() const override { return "portal"; }
    std::optional<DesktopImageOptions> options(const Screen& screen) override;
    bool setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                  std::string* error) override;

private:
    Environment m_environment;
};

} // namespace veloran::workspace
