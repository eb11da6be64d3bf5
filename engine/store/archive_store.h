#pragma once

#include "platform/foundation/keyed_archiver.h"

#include <optional>
#include <string>
#include <vector>

namespace veloran {

using foundation::ArchiveValue;

// Every path is the plain concatenation base + extra + sub + name: nothing is
// inserted or normalised, so "/SDP" + "Last" and "" + "SDPLast" meet in one
// file when the base ends in "/".
std::optional<ArchiveValue> loadArchive(const std::string& name, const std::string& sub, const std::string& base,
                                        const std::string& extra = "");
// Writes later, on one serial background queue: writes land in call order,
// so the last call's value is the one on disk. Each write replaces the file
// atomically; a failed write leaves the old file.
void saveArchive(const ArchiveValue& value, const std::string& name, const std::string& sub, const std::string& base,
                 const std::string& extra = "");
bool removeIfExists(const std::string& name, const std::string& base, const std::string& extra = "");
bool createFolder(const std::string& name, const std::string& base);
std::vector<std::string> listFolder(const std::string& name, const std::string& base);

// The Library folder followed by "/"; absent when it cannot be determined.
std::optional<std::string> libraryBase();

// Convenience reads of a mark that callers test for existence first.
std::optional<std::string> loadText(const std::string& name);
std::optional<bool> loadBool(const std::string& name);

} // namespace veloran
