#pragma once

#include <optional>
#include <string>

namespace veloran::shell {

// The line that says a start through sudo runs as root, given the effective
// user id and SUDO_USER; nothing when that is not the case.
std::optional<std::string> sudoRootNote(unsigned effectiveUid, const char* sudoUser);

} // namespace veloran::shell
