/*
 * Copies each picture's bytes to one target path and reports an empty options map, since nothing
 * is kept.
 */
#include "platform/workspace/file_backend.h"

#include "platform/foundation/files.h"

#include <filesystem>

namespace veloran::workspace {

FileBackend::FileBackend(std::string target) : m_target(std::move(target)) {}

std::optional<DesktopImageOptions> FileBackend::options(const Screen&)
{
    return DesktopImageOptions{};
}

bool FileBackend::setImage(const std::string& file, const Screen&, const DesktopImageOptions&, std::string* error)
{
    // Reads at most 1 << 30 bytes (1 GiB); a failed read reports the source path.
    auto bytes = foundation::readFile(file, size_t(1) << 30);
    if (!bytes) {
        if (error)
            *error = "cannot read " + file;
        return false;
    }
    std::error_code ec;
    // A failure to create the parent folders is ignored here; the write below then fails and
    // reports the target.
    std::filesystem::create_directories(std::filesystem::path(m_target).parent_path(), ec);
    if (!foundation::writeFileAtomically(m_target, *bytes)) {
        if (error)
            *error = "cannot write " + m_target;
        return false;
    }
    return true;
}

} // namespace veloran::workspace
