/*
 * Joins base, extra, sub and name into file paths and passes them to the platform's archiver and
 * file functions. Reads run at once on the calling thread, while saves are queued on one serial
 * queue created on first use. libraryBase supplies the base for the typed reads.
 */
#include "engine/store/archive_store.h"

#include "platform/dispatch/queue.h"
#include "platform/foundation/files.h"
#include "platform/foundation/library.h"

namespace veloran {

namespace {
dispatch::Queue& archiveQueue()
{
    // Created once and never destroyed, so writes queued late in the process still find their
    // queue.
    static auto* queue = new std::shared_ptr<dispatch::Queue>(dispatch::makeSerialQueue());
    return **queue;
}
} // namespace

std::optional<ArchiveValue> loadArchive(const std::string& name, const std::string& sub, const std::string& base,
                                        const std::string& extra)
{
    return foundation::unarchiveObjectWithFile(base + extra + sub + name);
}

void saveArchive(const ArchiveValue& value, const std::string& name, const std::string& sub, const std::string& base,
                 const std::string& extra)
{
    // Value and path are captured by copy, so the caller's arguments may go away before the write
    // runs.
    archiveQueue().async(
        [value, path = base + extra + sub + name] { foundation::archiveRootObjectToFile(value, path); });
}

bool removeIfExists(const std::string& name, const std::string& base, const std::string& extra)
{
    const std::string path = base + extra + name;
    // A missing item returns false without any removal attempt.
    if (!foundation::fileExists(path))
        return false;
    return foundation::removeItem(path);
}

bool createFolder(const std::string& name, const std::string& base)
{
    return foundation::createDirectory(base + name);
}

std::vector<std::string> listFolder(const std::string& name, const std::string& base)
{
    // A folder that cannot be listed reads as empty.
    return foundation::listDirectory(base + name).value_or(std::vector<std::string>{});
}

std::optional<std::string> libraryBase()
{
    auto folder = foundation::libraryFolder();
    if (!folder)
        return std::nullopt;
    return *folder + "/";
}

std::optional<std::string> loadText(const std::string& name)
{
    auto base = libraryBase();
    // A missing Library folder, a missing file, an unreadable archive or a value of another type
    // all give nullopt.
    if (!base || !foundation::fileExists(*base + name))
        return std::nullopt;
    auto value = loadArchive(name, "", *base);
    if (!value || !std::holds_alternative<std::string>(*value))
        return std::nullopt;
    return std::get<std::string>(*value);
}

std::optional<bool> loadBool(const std::string& name)
{
    auto base = libraryBase();
    if (!base || !foundation::fileExists(*base + name))
        return std::nullopt;
    auto value = loadArchive(name, "", *base);
    if (!value || !std::holds_alternative<bool>(*value))
        return std::nullopt;
    return std::get<bool>(*value);
}

} // namespace veloran
