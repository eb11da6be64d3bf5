/*
 * Turns a single bool or text into a binary property list in the keyed archiver's layout, and
 * reads such a list back, using libplist nodes owned by PlistHandle. Writing builds the dictionary
 * tree, serialises it with plist_to_bin and hands the bytes to writeFileAtomically. Reading caps
 * the size, parses the bytes and checks "$archiver". It then follows the UID in "$top" to one
 * entry of "$objects" and accepts a boolean, a string or a dictionary holding "NS.string". Every
 * failed check gives an absent result, never an error.
 */
#include "platform/foundation/keyed_archiver.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist_handle.h"

#include <cstdlib>

namespace veloran::foundation {
namespace {

// Archives are a few hundred bytes; anything far larger is not one of ours.
constexpr size_t kMaxArchiveBytes = 1 << 20;

// Absent for a missing node, a node of another type, or when libplist hands back no text; the
// returned C string is copied into a std::string and then freed.
std::optional<std::string> stringValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (!value)
        return std::nullopt;
    std::string text = value;
    free(value);
    return text;
}

// Absent unless the node is a UID; the value is used as an index into "$objects".
std::optional<uint64_t> uidValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_UID)
        return std::nullopt;
    uint64_t uid = 0;
    plist_get_uid_val(node, &uid);
    return uid;
}

} // namespace

std::string archivedData(const ArchiveValue& value)
{
    // The nodes created below are inserted into root's tree, so only root's handle needs freeing.
    PlistHandle root(plist_new_dict());
    plist_dict_set_item(root.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(root.get(), "$version", plist_new_uint(100000));
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(1));
    plist_dict_set_item(root.get(), "$top", top);
    plist_t objects = plist_new_array();
    // Index 0 holds the "$null" placeholder, so the value lands at index 1, the UID that "$top"
    // names as root.
    plist_array_append_item(objects, plist_new_string("$null"));
    if (const bool* b = std::get_if<bool>(&value))
        plist_array_append_item(objects, plist_new_bool(*b ? 1 : 0));
    else
        plist_array_append_item(objects, plist_new_string(std::get<std::string>(value).c_str()));
    plist_dict_set_item(root.get(), "$objects", objects);

    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &bin, &length);
    // When plist_to_bin yields no buffer, the result is an empty string rather than one built from
    // a null pointer.
    std::string bytes(bin ? bin : "", bin ? length : 0);
    free(bin);
    return bytes;
}

std::optional<ArchiveValue> unarchiveData(const std::string& bytes)
{
    // Checked before parsing, so oversized input never reaches libplist.
    if (bytes.size() > kMaxArchiveBytes)
        return std::nullopt;
    PlistHandle root = parsePlist(bytes.data(), bytes.size());
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT)
        return std::nullopt;
    if (stringValue(plist_dict_get_item(root.get(), "$archiver")) != "NSKeyedArchiver")
        return std::nullopt;
    plist_t top = plist_dict_get_item(root.get(), "$top");
    plist_t objects = plist_dict_get_item(root.get(), "$objects");
    if (!top || plist_get_node_type(top) != PLIST_DICT || !objects || plist_get_node_type(objects) != PLIST_ARRAY)
        return std::nullopt;
    auto rootUid = uidValue(plist_dict_get_item(top, "root"));
    // UID 0 names the "$null" placeholder, and a UID at or past the array size names nothing; with
    // ["$null", value] the size is 2, so only UID 1 passes.
    if (!rootUid || *rootUid == 0 || *rootUid >= plist_array_get_size(objects))
        return std::nullopt;
    plist_t object = plist_array_get_item(objects, static_cast<uint32_t>(*rootUid));
    switch (plist_get_node_type(object)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(object, &b);
        // Any nonzero byte counts as true.
        return ArchiveValue(b != 0);
    }
    case PLIST_STRING:
        if (auto text = stringValue(object))
            return ArchiveValue(*text);
        return std::nullopt;
    case PLIST_DICT:
        // A mutable text: {"NS.string": text, "$class": UID}.
        if (auto text = stringValue(plist_dict_get_item(object, "NS.string")))
            return ArchiveValue(*text);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

bool archiveRootObjectToFile(const ArchiveValue& value, const std::string& path)
{
    return writeFileAtomically(path, archivedData(value));
}

std::optional<ArchiveValue> unarchiveObjectWithFile(const std::string& path)
{
    // The same cap applies here, so a larger file is absent without being parsed.
    auto bytes = readFile(path, kMaxArchiveBytes);
    if (!bytes)
        return std::nullopt;
    return unarchiveData(*bytes);
}

} // namespace veloran::foundation
