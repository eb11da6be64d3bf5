#pragma once

#include "platform/workspace/session_backends.h"

#include <vector>

namespace veloran::workspace {

// Other X11 sessions: the root window's background, painted by the first of
// feh, xwallpaper and hsetroot that is installed. X keeps no options: a
// display with a tool gives an empty map.
class X11Backend final : public DesktopBackend {
public:
    explicit X11Backend(Environment environment);
    X11Backend(std::vector<std::string> tools, Environment environment);
    std::string name() const override;
    std::optional<DesktopImageOptions> options(const Screen& screen) override;
    bool setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                  std::string* error) override;

private:
    // The tool's name and path.
    std::optional<std::pair<std::string, std::string>> tool() const;

    std::vector<std::string> m_tools;
    Environment m_environment;
};

// Tries its backends in order: the first that gives options is the one used.
class FirstUsableBackend final : public DesktopBackend {
public:
    FirstUsableBackend(std::string name, std::vector<std::shared_ptr<DesktopBackend>> backends)
        : m_name(std::move(name)), m_backends(std::move(backends))
    {
    }
    std::string name() const override { return m_name; }
    std::optional<DesktopImageOptions> options(const Screen& screen) override;
    bool setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                  std::string* error) override;

private:
    std::string m_name;
    std::vector<std::shared_ptr<DesktopBackend>> m_backends;
};

} // namespace veloran::workspace
