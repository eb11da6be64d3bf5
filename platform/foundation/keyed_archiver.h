#pragma once

#include <optional>
#include <string>
#include <variant>

namespace veloran::foundation {

// The one root value of a keyed-archive file.
using ArchiveValue = std::variant<bool, std::string>;

// A binary plist in the keyed archiver's layout: "$archiver"
// "NSKeyedArchiver", "$version" 100000, "$top" {root: UID 1} and "$objects"
// ["$null", value].
std::string archivedData(const ArchiveValue& value);
// Reads what archivedData writes, and also a text kept as a class object
// with "NS.string" (a mutable text). Absent for anything else.
std::optional<ArchiveValue> unarchiveData(const std::string& bytes);

// Replaces the file atomically. False when it could not be written.
bool archiveRootObjectToFile(const ArchiveValue& value, const std::string& path);
// Absent when there is no file or it holds no keyed archive.
std::optional<ArchiveValue> unarchiveObjectWithFile(const std::string& path);

} // namespace veloran::foundation
