#pragma once

#include "platform/workspace/session_backends.h"

#include <map>

namespace veloran::workspace {

// LXQt and LXDE: the desktop of the file manager pcmanfm-qt / pcmanfm,
// told through `--set-wallpaper`. Its options are not read: an empty map;
// a scaling option that is passed in becomes its wallpaper mode.
class PcmanfmBackend final : public DesktopBackend {
public:
    static std::shared_ptr<PcmanfmBackend> lxqt(const Environment& environment);
    static std::shared_ptr<PcmanfmBackend> lxde(const Environment& environment);

    PcmanfmBackend(std::string name, std::string tool, std::map<std::string, std::string> modes,
                   Environment environment);
    std::string name() const override { return m_name; }
    std::optional<DesktopImageOptions> options(const Screen& screen) override;
    bool setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                  std::string* error) override;

private:
    std::string m_name;
    std::string m_tool;
    std::map<std::string, std::string> m_modes; // scaling name -> wallpaper mode
    Environment m_environment;
};

} // namespace veloran::workspace
