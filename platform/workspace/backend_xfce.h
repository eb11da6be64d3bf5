#pragma once

#include "platform/workspace/session_backends.h"

namespace veloran::workspace {

// XFCE: xfconf's xfce4-desktop channel through xfconf-query. xfdesktop
// keeps one picture per monitor and workspace
// (/backdrop/screen0/monitor<name>/workspace<n>/last-image): those of the
// screen's monitor (see outputOfScreen) are set, on every workspace.
// Options: the image-style of the screen's monitor's first.
class XfceBackend final : public DesktopBackend {
public:
    explicit XfceBackend(Environment environment) : m_environment(std::move(environment)) {}
    std::string name() const override { return "xfce"; }
    std::optional<DesktopImageOptions> options(const Screen& screen) override;
    bool setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                  std::string* error) override;

private:
    // The last-image properties; absent when xfconf cannot be used.
    std::optional<std::vector<std::string>> pictureProperties(std::string* error) const;

    Environment m_environment;
};

} // namespace veloran::workspace
