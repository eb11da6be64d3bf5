#pragma once

#include "platform/workspace/session_backends.h"

namespace veloran::workspace {

// sway: `swaymsg output <name> bg <file> <mode>` on the screen's output
// (see outputOfScreen; sway lists them with `swaymsg -t get_outputs`). sway
// keeps no options it would tell: a running sway gives an empty map.
class SwayBackend final : public DesktopBackend {
public:
    explicit SwayBackend(Environment environment) : m_environment(std::move(environment)) {}
    std::string name() const override { return "sway"; }
    std::optional<DesktopImageOptions> options(const Screen& screen) override;
    bool setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                  std::string* error) override;

private:
    // The output that shows `screen`, by sway's own list.
    std::optional<std::string> outputOf(const std::string& tool, const Screen& screen, std::string* error) const;

    Environment m_environment;
};

// swaymsg joins its arguments into one sway command, which sway splits at
// ";" and ",", expands "$" and "~" in and reads quotes in: only paths of
// plain characters pass through unchanged.
bool isPlainSwayPath(const std::string& path);

} // namespace veloran::workspace
