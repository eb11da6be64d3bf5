#pragma once

#include "platform/workspace/desktop_picture.h"

#include <string>

namespace veloran::workspace {

// For machines without a desktop: the picture is copied, atomically, to one
// known path (VELORAN_DESKTOP=file:<path>).
class FileBackend final : public DesktopBackend {
public:
    explicit FileBackend(std::string target);
    std::string name() const override { return "file"; }
    std::optional<DesktopImageOptions> options(const Screen& screen) override;
    bool setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                  std::string* error) override;
    const std::string& target() const { return m_target; }

private:
    std::string m_target;
};

} // namespace veloran::workspace
