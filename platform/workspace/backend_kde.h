#pragma once

#include "platform/workspace/session_backends.h"

#include <string>

namespace veloran::workspace {

// KDE Plasma: a desktop script run by plasmashell
// (org.kde.PlasmaShell.evaluateScript on /PlasmaShell) that puts the
// screen's desktops (one per activity; the screen found by its name through
// screenForConnector, else Plasma's first screen) on the org.kde.image
// wallpaper with the picture as its Image. Options: FillMode and Color of
// the screen's first desktop.
class KdeBackend final : public DesktopBackend {
public:
    explicit KdeBackend(Environment environment) : m_environment(std::move(environment)) {}
    std::string name() const override { return "kde"; }
    std::optional<DesktopImageOptions> options(const Screen& screen) override;
    bool setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                  std::string* error) override;

private:
    Environment m_environment;
};

// A JavaScript string literal that stands for `text` and nothing else.
std::string javaScriptStringLiteral(const std::string& text);
// The scripts sent to plasmashell, for the screen that Qt names `connector`.
std::string plasmaReadOptionsScript(const std::string& connector);
std::string plasmaSetImageScript(const std::string& file, const std::string& connector,
                                 const DesktopImageOptions& options);

} // namespace veloran::workspace
