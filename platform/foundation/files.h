#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veloran::foundation {

// Plain file operations. Paths are used as given: a doubled "/" names the
// same file as a single one.
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
// Removes a file, or a folder with everything in it. False when nothing was
// there or the removal failed.
bool removeItem(const std::string& path);
// Creates the folder with every missing parent; an existing folder counts as
// success, a file standing in the way does not. On failure `error`, when
// given, says why.
bool createDirectory(const std::string& path, std::string* error = nullptr);
// Entry names of one folder (hidden ones included, "." and ".." not), in the
// file system's order; absent when the folder cannot be read.
std::optional<std::vector<std::string>> listDirectory(const std::string& path);

// Writes or reads exactly `size` bytes on a descriptor, going on after
// short transfers and interruptions; false on an error or end of file. Only
// write(2)/read(2) underneath, so a forked child may use them too.
bool writeAllTo(int fd, const void* data, size_t size);
bool readAllFrom(int fd, void* data, size_t size);

// Reads a whole file; absent when it cannot be read or is larger than maxBytes.
std::optional<std::string> readFile(const std::string& path, size_t maxBytes = 256u << 20);
// Writes to a temporary file beside `path`, syncs it and renames it over
// `path`, so a crash or a full disk never leaves a half-written file there.
// On failure errno says why.
bool writeFileAtomically(const std::string& path, std::string_view bytes);
// The same for a file another step has already written at `tempPath`.
bool replaceFileAtomically(const std::string& tempPath, const std::string& path);
// A fresh unique path in the folder of `path`, for writing before a rename:
// ".<name>.tmp-<pid>-<n>".
std::string temporaryPathBeside(const std::string& path);
// The folder for temporary files: $TMPDIR when it names one, else /tmp.
std::string temporaryFolder();
// A template for mkstemp(3) in the temporary folder, for a download's body:
// "veloran-download-<pid>-XXXXXX".
std::string temporaryDownloadTemplate();

// Removes what runs killed while writing left behind: the temporary files
// named above whose writing process no longer runs. Searched are everything
// under `ownFolder` (a folder only this program writes in; none when empty),
// the folders of `ownFiles` for those files' own temporaries only, and the
// temporary folder for download bodies. A file whose process still runs is
// kept, and so is every file of another name.
void removeLeftoverTemporaryFiles(const std::string& ownFolder, const std::vector<std::string>& ownFiles = {});

} // namespace veloran::foundation
