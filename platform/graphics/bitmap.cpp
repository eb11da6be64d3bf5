#include "platform/graphics/bitmap.h"

#include <sys/mman.h>

namespace veloran::graphics {
namespace {

constexpr size_t kHugePage = size_t(2) << 20;

struct Mapping {
    void* address;
    size_t length;
};

void unmap(void* info)
{
    auto* mapping = static_cast<Mapping*>(info);
    ::munmap(mapping->address, mapping->length);
    delete mapping;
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
    const size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED)
        return {};
    ::madvise(address, length, MADV_HUGEPAGE);
    auto* mapping = new Mapping{address, length};
    QImage image(static_cast<uchar*>(address), size.width(), size.height(), bytesPerLine, format, unmap, mapping);
    if (image.isNull()) {
        unmap(mapping);
        return {};
    }
    return image;
}

} // namespace veloran::graphics
