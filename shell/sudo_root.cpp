#include "shell/sudo_root.h"

namespace veloran::shell {

std::optional<std::string> sudoRootNote(unsigned effectiveUid, const char* sudoUser)
{
    // Root's own session (no SUDO_USER, or sudo from root) is what its user
    // asked for.
    const std::string user = sudoUser ? sudoUser : "";
    if (effectiveUid != 0 || user.empty() || user == "root")
        return std::nullopt;
    return "running as root (started by sudo for " + user + "): this sets root's desktop picture, not " + user + "'s";
}

} // namespace veloran::shell
