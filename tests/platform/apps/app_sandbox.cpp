/*
 * Implements the sandbox that application tests run in. The constructor makes this process a child
 * subreaper and points the probe's record file into the temporary root. The destructor kills every
 * sandbox application, then keeps killing and reaping this process's children until none remain.
 * Helpers lay out fake bundles around a linked or copied program, read back the probe's record
 * lines, poll a condition and pull one field out of a record line.
 */
#include "tests/platform/apps/app_sandbox.h"

#include "platform/foundation/files.h"
#include "platform/workspace/running_apps.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace veloran::test {
namespace fs = std::filesystem;

namespace {

// Finds children by reading each process's parent from /proc/<pid>/stat, since waitpid cannot list
// processes that are still running.
std::vector<pid_t> childrenOfThisProcess()
{
    std::vector<pid_t> children;
    DIR* dir = ::opendir("/proc");
    if (!dir)
        return children;
    while (dirent* entry = ::readdir(dir)) {
        // Non-numeric entries such as "self" give 0 and are skipped.
        pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        // A process that ends meanwhile fails the read: then it is no child.
        const std::string text = foundation::readFile("/proc/" + std::to_string(pid) + "/stat", 4096).value_or("");
        size_t close = text.rfind(')'); // the name may hold spaces and brackets
        if (close == std::string::npos)
            continue;
        // After the last ')' come the state letter and then the parent pid, so "42 (a) b) S 17
        // ..." yields state "S" and parent 17.
        std::istringstream rest(text.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid())
            children.push_back(pid);
    }
    ::closedir(dir);
    return children;
}

} // namespace

AppSandbox::AppSandbox()
{
    // Orphans of what we start (the double fork of a launch) come back to us,
    // so that the test can reap them instead of leaving zombies behind.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::setenv("VELORAN_PROBE_RECORD", (root() + "/record.txt").c_str(), 1);
}

AppSandbox::~AppSandbox()
{
    // Matched by bundle path under the root, so applications outside the sandbox are left alone.
    for (const auto& app : workspace::runningApplications()) {
        if (app.bundlePath.starts_with(root() + "/"))
            ::kill(app.processIdentifier, SIGKILL);
    }
    // Children may still hand over orphans while they die: repeat until none.
    for (int round = 0; round < 100; ++round) {
        auto children = childrenOfThisProcess();
        if (children.empty())
            break;
        for (pid_t child : children) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    ::unsetenv("VELORAN_PROBE_RECORD");
}

std::string AppSandbox::makeBundle(const std::string& bundlePath, const std::optional<std::string>& identifier,
                                   const std::string& program, const std::string& name)
{
    fs::create_directories(bundlePath + "/Contents/MacOS");
    // Without an identifier no Info.plist is written, which is how bundles that lack an identifier
    // are made.
    if (identifier) {
        std::ofstream(bundlePath + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>CFBundleIdentifier</key><string>" << *identifier << "</string>"
            << "<key>CFBundleExecutable</key><string>" << name << "</string>"
            << "<key>CFBundleName</key><string>" << name << "</string></dict></plist>\n";
    }
    std::string executable = bundlePath + "/Contents/MacOS/" + name;
    std::error_code ec;
    fs::create_hard_link(program, executable, ec); // the kernel names a link by the path it ran from
    // Linking fails when the target exists or lies on another file system; the copy then replaces
    // any existing file.
    if (ec)
        fs::copy_file(program, executable, fs::copy_options::overwrite_existing);
    // Adds owner read, write and execute so that a copied program can run.
    fs::permissions(executable, fs::perms::owner_all, fs::perm_options::add);
    return executable;
}

std::vector<std::string> AppSandbox::records(const std::string& prefix) const
{
    std::vector<std::string> lines;
    // Reads the whole file on each call; a missing file yields no lines, and an empty prefix
    // matches every line.
    std::ifstream in(root() + "/record.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(prefix))
            lines.push_back(line);
    }
    return lines;
}

bool AppSandbox::waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // done is checked before the deadline, so a condition that holds at once returns true even
    // with a zero timeout; otherwise it is polled every 10 ms.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string probeProgram()
{
    return VELORAN_PROBE_APP;
}

std::string builtVeloranBundle()
{
    return std::string(VELORAN_BUILD_DIR) + "/Veloran.app";
}

std::string builtQuilletBundle()
{
    return builtVeloranBundle() + "/Contents/Library/LoginItems/Quillet.app";
}

std::string recordField(const std::string& line, const std::string& key)
{
    // The leading space keeps a key from matching inside another key, as "id=" would inside
    // "pid=". For "sid" in "started pid=7 sid=3 fds=0,1,2", the result is "3".
    std::string marker = " " + key + "=";
    size_t start = line.find(marker);
    if (start == std::string::npos)
        return {};
    start += marker.size();
    if (key == "exe") // the last field, a path that may hold spaces
        return line.substr(start);
    // A last field other than exe has no following space, so find returns npos and substr takes
    // the rest of the line.
    return line.substr(start, line.find(' ', start) - start);
}

} // namespace veloran::test
