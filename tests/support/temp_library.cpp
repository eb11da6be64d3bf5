/*
 * Temporary folders for tests: one is uniquely named and deleted on destruction, and one points
 * the XDG data, config and runtime variables into such a folder.
 */
#include "tests/support/temp_library.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace veloran::test {

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "veloran-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder, so the pattern becomes the
    // path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(m_path, ec);
}

TempLibrary::TempLibrary()
{
    ::setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
    // Instance slots and running applications are per runtime folder: tests
    // that start Veloran at the same time must not meet there.
    std::filesystem::create_directories(m_root + "/run");
    // Owner-only permissions, as a runtime folder is expected to be private to its user.
    std::filesystem::permissions(m_root + "/run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
    std::filesystem::create_directories(library());
}

std::string TempLibrary::library() const
{
    return m_root + "/data/Com.Pondrake.Tessmor/Library";
}

std::string TempLibrary::path(const std::string& relative) const
{
    return library() + "/" + relative;
}

} // namespace veloran::test
