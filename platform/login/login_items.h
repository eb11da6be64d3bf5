#pragma once

#include <optional>
#include <string>

namespace veloran::login {

// Turns the login item `identifier` on or off: a helper bundle with that
// bundle identifier under the main bundle's Contents/Library/LoginItems.
// On: writes the XDG autostart entry that starts the helper's executable at
// login and starts the helper now unless it runs. Off: removes the entry and
// stops the running helper. True when it worked.
bool setLoginItemEnabled(const std::string& identifier, bool enabled);

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (default ~/.config); absent
// when `identifier` cannot name a file there.
std::optional<std::string> autostartEntryPath(const std::string& identifier);

// `path` as one argument of a desktop entry's Exec key, quoted and escaped
// so that no character of it can change the command; absent for a path that
// a desktop entry cannot hold (control characters, not UTF-8).
std::optional<std::string> execArgument(const std::string& path);

} // namespace veloran::login
