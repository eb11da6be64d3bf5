/*
 * Wraps another desktop backend so that each picture is first copied into a private folder under a
 * unique name. setImage checks the path, makes the folder, creates the copy with mkstemps, fills
 * it and hands the copy to the wrapped backend. Only then does it delete every other picture- file
 * in that folder. On any failure the new copy is removed and the older copies stay, and a mutex
 * held for each whole call keeps concurrent calls from interleaving these steps.
 */
#include "platform/workspace/backend_private_copy.h"

#include "platform/foundation/files.h"
#include "platform/foundation/library.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veloran::workspace {
namespace {

const std::string kPrefix = "picture-";

// The file's extension when it is plain letters and digits, so that the
// desktops still recognise the format; else none.
std::string plainExtension(const std::string& file)
{
    // A dot before the last slash belongs to a folder name, as in "/a.b/picture", which then has
    // no extension.
    auto slash = file.rfind('/');
    auto dot = file.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string extension = file.substr(dot + 1);
    // For example, "/p/photo.JPG" gives "JPG", while "/p/x.tar-gz" or an extension longer than
    // eight characters gives none.
    if (extension.empty() || extension.size() > 8 ||
        !std::all_of(extension.begin(), extension.end(), [](unsigned char c) { return std::isalnum(c); }))
        return {};
    return extension;
}

// Copies the regular file at source into the open descriptor target, retrying reads and writes
// interrupted by signals and looping over short writes. It returns false on any open, stat, read
// or write failure, or when source is not a regular file. target is left open for the caller.
bool copyInto(const std::string& source, int target)
{
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    // A 64 KiB buffer on the stack.
    char buffer[1 << 16];
    while (ok) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A read of zero is end of file and counts as success; a negative result other than
            // EINTR is a failure.
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n && ok;) {
            ssize_t written = ::write(target, buffer + done, size_t(n - done));
            if (written < 0 && errno == EINTR)
                continue;
            ok = written > 0;
            done += written;
        }
    }
    ::close(in);
    return ok;
}

} // namespace

PrivateCopyBackend::PrivateCopyBackend(std::shared_ptr<DesktopBackend> inner, std::string folder)
    : m_inner(std::move(inner)), m_folder(std::move(folder))
{
}

// An explicit folder wins. Otherwise the Library folder's DesktopPicture is used, or nothing when
// the Library folder is unknown.
std::optional<std::string> PrivateCopyBackend::folder() const
{
    if (!m_folder.empty())
        return m_folder;
    auto library = foundation::libraryFolder();
    if (!library)
        return std::nullopt;
    return *library + "/DesktopPicture";
}

std::optional<DesktopImageOptions> PrivateCopyBackend::options(const Screen& screen)
{
    std::lock_guard lock(m_mutex);
    return m_inner->options(screen);
}

bool PrivateCopyBackend::setImage(const std::string& file, const Screen& screen, const DesktopImageOptions& options,
                                  std::string* error)
{
    std::lock_guard lock(m_mutex);
    // Relative or empty paths are rejected before any folder or file is created.
    if (file.empty() || file[0] != '/') {
        if (error)
            *error = "not an absolute path: " + file;
        return false;
    }
    auto target = folder();
    if (!target || !foundation::createDirectory(*target)) {
        if (error)
            *error = "no folder for the desktop picture";
        return false;
    }
    const std::string extension = plainExtension(file);
    // For example, "/x/y.jpg" in folder F gives the template "F/picture-XXXXXX.jpg". mkstemps
    // replaces the six X's and is told to skip the 4-character suffix ".jpg", or no suffix when
    // there is no extension.
    std::string copy = *target + "/" + kPrefix + "XXXXXX" + (extension.empty() ? "" : "." + extension);
    int fd = ::mkstemps(copy.data(), extension.empty() ? 0 : int(extension.size() + 1));
    if (fd < 0) {
        if (error)
            *error = "cannot create a file in " + *target;
        return false;
    }
    // mkstemps creates the file readable by its owner only; 0644 lets everyone read it.
    bool copied = copyInto(file, fd) && ::fchmod(fd, 0644) == 0;
    // close always runs, even after a failed copy, and its own failure also fails the copy.
    copied = ::close(fd) == 0 && copied;
    if (!copied) {
        ::unlink(copy.c_str());
        if (error)
            *error = "cannot read " + file;
        return false;
    }
    // The wrapped backend gets the copy's path, not the caller's. If it fails, only the new copy
    // is deleted, so the earlier copies stay in place.
    if (!m_inner->setImage(copy, screen, options, error)) {
        ::unlink(copy.c_str());
        return false;
    }
    // The desktop shows the new copy now: the earlier ones can go.
    if (auto entries = foundation::listDirectory(*target))
        for (const auto& entry : *entries)
            if (entry.rfind(kPrefix, 0) == 0 && *target + "/" + entry != copy)
                ::unlink((*target + "/" + entry).c_str());
    return true;
}

} // namespace veloran::workspace
