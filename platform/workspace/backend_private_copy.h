#pragma once

#include "platform/workspace/desktop_picture.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace veloran::workspace {

// Hands the desktop a copy of each picture under a fresh name of its own, in
// <Library>/DesktopPicture, and removes the previous copy only once the new
// one is set. This solves two habits of the desktops at once:
// - GNOME, KDE and pcmanfm-qt ignore a picture set again under the path they
//   already show, so a rewritten RealSavLS/<frameTime>.jpg would never
//   appear; a fresh name always does;
// - a desktop whose picture file is deleted shows black at its next redraw
//   or login, and the caller may delete its file right after setting it.
// It also serialises all calls into the wrapped backend.
class PrivateCopyBackend final : public DesktopBackend {
public:
    // `folder` empty: the Library folder's "DesktopPicture".
    explicit PrivateCopyBackend(std::shared_ptr<DesktopBackend> inner, std::string folder = {});
    std::string name() const override { return m_inner->name(); }
    std::optional<DesktopImageOptions> options(const Screen& screen) override;
    bool setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                  std::string* error) override;
    const std::shared_ptr<DesktopBackend>& inner() const { return m_inner; }

private:
    std::optional<std::string> folder() const;

    std::shared_ptr<DesktopBackend> m_inner;
    std::string m_folder;
    std::mutex m_mutex;
};

} // namespace veloran::workspace
