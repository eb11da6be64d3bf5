#pragma once

#include <optional>
#include <string>

namespace veloran::foundation {

// The program's Library folder, $XDG_DATA_HOME/Com.Pondrake.Tessmor/Library
// (default ~/.local/share/...), without a trailing "/". Created on first
// use; absent when neither XDG_DATA_HOME nor HOME is usable.
std::optional<std::string> libraryFolder();

} // namespace veloran::foundation
