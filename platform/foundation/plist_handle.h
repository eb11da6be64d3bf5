#pragma once

#include <plist/plist.h>

#include <memory>

namespace veloran::foundation {

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
// Owns one libplist node tree.
using PlistHandle = std::unique_ptr<void, PlistDeleter>;

// Parses a binary or XML property list; null when it is neither.
PlistHandle parsePlist(const char* data, size_t size);

} // namespace veloran::foundation
