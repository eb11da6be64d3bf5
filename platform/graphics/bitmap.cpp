/*
 * Backs large QImages with anonymous mmap memory that is rounded up to 2 MiB and marked for huge
 * pages, and Qt's cleanup callback releases that memory. A Mapping records one region. dropBitmap
 * either unmaps it or, while g_keep is set, parks it in g_spare, and takeSpare then hands it to
 * the next large bitmap. All access to g_keep and g_spare goes under g_mutex, and
 * keepSpareBitmaps(false) empties the list.
 */
#include "platform/graphics/bitmap.h"

#include <sys/mman.h>

#include <mutex>
#include <vector>

namespace veloran::graphics {
namespace {

constexpr size_t kHugePage = size_t(2) << 20;

struct Mapping {
    void* address;
    size_t length;
};

std::mutex g_mutex;
bool g_keep = false;
std::vector<Mapping*> g_spare;

void unmap(Mapping* mapping)
{
    ::munmap(mapping->address, mapping->length);
    delete mapping;
}

// Qt calls this with the Mapping passed at construction once no image uses the buffer; the unmap
// itself happens after the lock is released.
void dropBitmap(void* info)
{
    auto* mapping = static_cast<Mapping*>(info);
    {
        std::lock_guard lock(g_mutex);
        if (g_keep) {
            g_spare.push_back(mapping);
            return;
        }
    }
    unmap(mapping);
}

// The smallest kept piece that is large enough.
Mapping* takeSpare(size_t length)
{
    std::lock_guard lock(g_mutex);
    auto best = g_spare.end();
    for (auto it = g_spare.begin(); it != g_spare.end(); ++it)
        if ((*it)->length >= length && (best == g_spare.end() || (*it)->length < (*best)->length))
            best = it;
    if (best == g_spare.end())
        return nullptr;
    Mapping* mapping = *best;
    g_spare.erase(best);
    // What this bitmap does not need goes back now rather than staying idle.
    if (mapping->length > length) {
        ::munmap(static_cast<char*>(mapping->address) + length, mapping->length - length);
        mapping->length = length;
    }
    return mapping;
}

} // namespace

QImage newBitmap(QSize size, QImage::Format format)
{
    if (size.isEmpty() || format == QImage::Format_Invalid)
        return {};
    // The layout QImage itself would choose: rows padded to 32 bits.
    const QImage probe(1, 1, format);
    const qsizetype bytesPerLine = ((qsizetype(size.width()) * probe.depth() + 31) >> 5) << 2;
    const size_t bytes = size_t(bytesPerLine) * size_t(size.height());
    // Small pictures gain nothing from huge pages.
    if (bytes < kHugePage)
        return QImage(size, format);
    // Rounds up to whole huge pages: 5 MiB of pixels takes a 6 MiB mapping.
    const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    Mapping* mapping = takeSpare(length);
    if (!mapping) {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (address == MAP_FAILED)
            return {};
        ::madvise(address, length, MADV_HUGEPAGE);
        mapping = new Mapping{address, length};
    }
    QImage image(static_cast<uchar*>(mapping->address), size.width(), size.height(), bytesPerLine, format, dropBitmap,
                 mapping);
    if (image.isNull()) {
        // Qt did not take the mapping, so it goes back the same way a dropped bitmap's would: to
        // the spare list or to the system.
        dropBitmap(mapping);
        return {};
    }
    return image;
}

void keepSpareBitmaps(bool keep)
{
    std::vector<Mapping*> spare;
    {
        std::lock_guard lock(g_mutex);
        g_keep = keep;
        if (!keep)
            spare.swap(g_spare);
    }
    // The unmapping happens outside the lock, on the list swapped out above.
    for (Mapping* mapping : spare)
        unmap(mapping);
}

} // namespace veloran::graphics
