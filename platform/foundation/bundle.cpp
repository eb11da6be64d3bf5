/*
 * Reads application bundles laid out as <name>.app/Contents with an Info.plist. The bundle of the
 * running program is found once, by walking up from the executable's path or from a path set for
 * tests, and cached under a mutex. atPath accepts a folder only if its Info.plist is at most 1 MiB
 * and parses, and keeps the raw bytes; each infoString parses them again and reads one text value.
 */
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist_handle.h"

#include <filesystem>
#include <mutex>

namespace veloran::foundation {
namespace fs = std::filesystem;

namespace {
std::mutex g_mainMutex;
std::optional<Bundle> g_main;
std::string g_mainOverride;
} // namespace

PlistHandle parsePlist(const char* data, size_t size)
{
    plist_t root = nullptr;
    // Binary plists begin with the magic "bplist00"; anything else non-empty is tried as XML.
    // Empty input or a parse failure leaves root null, so the handle tests false.
    if (size >= 8 && std::string_view(data, 8) == "bplist00")
        plist_from_bin(data, static_cast<uint32_t>(size), &root);
    else if (size > 0)
        plist_from_xml(data, static_cast<uint32_t>(size), &root);
    return PlistHandle(root);
}

std::string enclosingBundlePath(const std::string& filePath)
{
    // The walk starts at the file's folder and stops before the root, returning the nearest match.
    // Example: "/opt/X.app/Contents/MacOS/x" checks MacOS, then Contents, then X.app, which is
    // returned as "/opt/X.app".
    for (fs::path p = fs::path(filePath).parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (p.extension() == ".app" && fileExists((p / "Contents/Info.plist").string()))
            return p.string();
    }
    return {};
}

const Bundle& Bundle::main()
{
    std::lock_guard lock(g_mainMutex);
    if (!g_main) {
        std::string path = g_mainOverride;
        if (path.empty()) {
            std::error_code ec;
            path = enclosingBundlePath(fs::read_symlink("/proc/self/exe", ec).string());
        }
        // When no readable bundle is found, main still returns a Bundle holding only the path,
        // possibly empty; its infoString calls then return empty text.
        g_main = atPath(path);
        if (!g_main) {
            g_main.emplace();
            g_main->m_path = path;
        }
    }
    return *g_main;
}

void Bundle::setMainForTesting(const std::string& bundlePath)
{
    std::lock_guard lock(g_mainMutex);
    g_mainOverride = bundlePath;
    g_main.reset();
}

std::optional<Bundle> Bundle::atPath(const std::string& path)
{
    if (path.empty())
        return std::nullopt;
    auto bytes = readFile(path + "/Contents/Info.plist", 1 << 20);
    if (!bytes || !parsePlist(bytes->data(), bytes->size()))
        return std::nullopt;
    Bundle bundle;
    bundle.m_path = path;
    // Trailing slashes are trimmed so the derived paths get single separators, but a lone "/" is
    // kept.
    while (bundle.m_path.size() > 1 && bundle.m_path.back() == '/')
        bundle.m_path.pop_back();
    bundle.m_infoBytes = std::move(*bytes);
    return bundle;
}

std::string Bundle::infoString(const std::string& key) const
{
    PlistHandle root = parsePlist(m_infoBytes.data(), m_infoBytes.size());
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return {};
    plist_t node = plist_dict_get_item(root.get(), key.c_str());
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string result = value ? value : "";
    free(value);
    return result;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const
{
    // Names and types with a slash are refused, so the result always stays directly inside the
    // Resources folder. Example: ("BK", "jpg") gives ".../Contents/Resources/BK.jpg"; an empty
    // type adds no dot.
    if (name.empty() || name.find('/') != std::string::npos || type.find('/') != std::string::npos)
        return std::nullopt;
    std::string path = resourcePath() + "/" + name + (type.empty() ? "" : "." + type);
    if (!fileExists(path))
        return std::nullopt;
    return path;
}

} // namespace veloran::foundation
