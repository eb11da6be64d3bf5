/*
 * File helpers over POSIX calls, plus atomic writes and clean-up of their leftovers. An atomic
 * write goes to a hidden temporary beside the target, named with the writer's process id and a
 * counter, is synced, then renamed over the target. Download bodies use a mkstemp template in the
 * temporary folder that also carries the process id. removeLeftoverTemporaryFiles parses those
 * names back into process ids and deletes only regular files whose process no longer exists.
 */
#include "platform/foundation/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace veloran::foundation {
namespace fs = std::filesystem;
namespace {

const std::string kDownloadPrefix = "veloran-download-";
constexpr size_t kTemplateLength = 6; // mkstemp's "XXXXXX"

bool allDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id of "<pid>-<rest>", when the id is a positive number.
std::optional<pid_t> leadingProcess(std::string_view text)
{
    const size_t dash = text.find('-');
    // At most nine digits are accepted, so stol cannot overflow and the value fits a pid_t. A pid
    // of 0 is refused as well.
    if (dash == std::string_view::npos || dash > 9 || !allDigits(text.substr(0, dash)))
        return std::nullopt;
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(text.substr(0, dash))));
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

// The writer of a temporaryPathBeside name that follows `prefix`: "<pid>-<n>".
std::optional<pid_t> writerAfter(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix))
        return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    const auto pid = leadingProcess(rest);
    // leadingProcess has already found the dash, so find cannot return npos here. Example: prefix
    // ".a.txt.tmp-" and name ".a.txt.tmp-123-4" give rest "123-4" and writer 123.
    return pid && allDigits(rest.substr(rest.find('-') + 1)) ? pid : std::nullopt;
}

// The writer of any temporaryPathBeside name, ".<name>.tmp-<pid>-<n>".
std::optional<pid_t> writerOfTemporaryBeside(std::string_view name)
{
    const size_t at = name.rfind(".tmp-");
    // at < 2 requires at least one character of file name between the leading dot and ".tmp-".
    // Example: ".a.tmp-12-3" has at = 2 and prefix ".a.tmp-".
    if (name.size() < 2 || name[0] != '.' || at == std::string_view::npos || at < 2)
        return std::nullopt;
    return writerAfter(name, name.substr(0, at + 5));
}

// The writer of a download body, "veloran-download-<pid>-XXXXXX".
std::optional<pid_t> writerOfDownload(std::string_view name)
{
    if (!name.starts_with(kDownloadPrefix))
        return std::nullopt;
    std::string_view rest = name.substr(kDownloadPrefix.size());
    const auto pid = leadingProcess(rest);
    // Exactly six characters must follow the dash, the length mkstemp fills in. Example:
    // "veloran-download-42-abc123" leaves rest "42-abc123", and 9 - 2 - 1 = 6.
    return pid && rest.size() - rest.find('-') - 1 == kTemplateLength ? pid : std::nullopt;
}

// Removes a plain file whose writer is known and no longer runs. A process
// that runs but belongs to someone else still runs.
void removeIfWriterGone(const std::string& path, std::optional<pid_t> writer)
{
    struct stat st {};
    // kill with signal 0 only probes; ESRCH means no such process. lstat with S_ISREG keeps
    // folders and symbolic links from being unlinked.
    if (writer && ::kill(*writer, 0) != 0 && errno == ESRCH && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(path.c_str());
}

} // namespace

bool fileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool removeItem(const std::string& path)
{
    struct stat st {};
    // lstat, not stat, so a dangling symbolic link still counts as present and is removed;
    // remove_all removes the link, not its target. Returns false when nothing is there.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0)
        return false;
    std::error_code ec;
    fs::remove_all(path, ec);
    return !ec;
}

bool createDirectory(const std::string& path, std::string* error)
{
    if (path.empty())
        return false;
    std::error_code ec;
    fs::create_directories(path, ec);
    // Success is judged by the result, so an already existing folder counts; a plain file at the
    // path fails with "not a folder" when create_directories reported no error.
    if (isDirectory(path))
        return true;
    if (error)
        *error = ec ? ec.message() : "not a folder";
    return false;
}

std::optional<std::vector<std::string>> listDirectory(const std::string& path)
{
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return std::nullopt;
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // The entries come in readdir's order, unsorted.
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

bool writeAllTo(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that makes no progress is turned into EIO so the caller always finds errno
            // set; in readAllFrom the same makes early end of file a failure.
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readAllFrom(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::optional<std::string> readFile(const std::string& path, size_t maxBytes)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // Only regular files no larger than maxBytes are read; the running total is checked again
    // below because the file can grow while being read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
            ::close(fd);
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::string temporaryPathBeside(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    fs::path p(path);
    // The temporary sits in the target's folder so the later rename stays on one file system.
    // Example: "/d/a.txt" in process 42 with the counter at 0 gives "/d/.a.txt.tmp-42-0".
    std::string name =
        "." + p.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    return (p.parent_path() / name).string();
}

std::string temporaryFolder()
{
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    return ec ? std::string("/tmp") : folder.string();
}

std::string temporaryDownloadTemplate()
{
    return (fs::path(temporaryFolder()) / (kDownloadPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
}

void removeLeftoverTemporaryFiles(const std::string& ownFolder, const std::vector<std::string>& ownFiles)
{
    std::error_code ec;
    if (!ownFolder.empty()) {
        // Three sweeps: everything under ownFolder, the siblings of each own file that match that
        // file's temporary prefix, and download bodies in the temporary folder. An error ends the
        // recursive walk quietly.
        for (fs::recursive_directory_iterator it(ownFolder, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec))
            removeIfWriterGone(it->path().string(), writerOfTemporaryBeside(it->path().filename().string()));
    }
    for (const auto& file : ownFiles) {
        const fs::path path(file);
        const std::string prefix = "." + path.filename().string() + ".tmp-";
        const std::string folder = path.parent_path().string();
        for (const auto& name : listDirectory(folder).value_or(std::vector<std::string>{}))
            removeIfWriterGone(folder + "/" + name, writerAfter(name, prefix));
    }
    const std::string temporary = temporaryFolder();
    for (const auto& name : listDirectory(temporary).value_or(std::vector<std::string>{}))
        removeIfWriterGone(temporary + "/" + name, writerOfDownload(name));
}

bool replaceFileAtomically(const std::string& tempPath, const std::string& path)
{
    int fd = ::open(tempPath.c_str(), O_RDONLY | O_CLOEXEC);
    // The temporary's data is synced before the rename so the new name cannot appear with
    // incomplete contents; a failed open skips only the sync.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        ::unlink(tempPath.c_str());
        return false;
    }
    return true;
}

bool writeFileAtomically(const std::string& path, std::string_view bytes)
{
    std::string temp = temporaryPathBeside(path);
    // The clean-up must not hide why the write failed.
    auto fail = [&temp](int fd) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlink(temp.c_str());
        errno = error;
        return false;
    };
    // O_EXCL refuses to reuse an existing file at the temporary name; mode 0644 is still reduced
    // by the umask.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (!writeAllTo(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0)
        return fail(fd);
    // A failing close is treated as a failed write, since errors can be reported only then.
    if (::close(fd) != 0)
        return fail(-1);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(-1);
    return true;
}

} // namespace veloran::foundation
