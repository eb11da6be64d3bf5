#include "platform/graphics/image.h"

#include "platform/foundation/bundle.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/context.h"
#include "platform/graphics/jpeg.h"
#include "platform/graphics/png_reader.h"

#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace veloran::graphics {
namespace {
namespace fs = std::filesystem;

// Picture files of the program are a few megabytes at most.
constexpr size_t kMaxFileBytes = size_t(128) << 20;

bool acceptableSize(const QSize& size)
{
    return size.isValid() && !size.isEmpty() && size.width() <= Image::kMaxSide && size.height() <= Image::kMaxSide &&
           static_cast<long long>(size.width()) * size.height() <= Image::kMaxPixels;
}

// A file's identity: a rename over the path or a rewrite changes it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec changed{};
    bool operator==(const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileIdentity identityOf(const struct stat& st)
{
    return FileIdentity{st.st_dev, st.st_ino, st.st_size, st.st_ctim};
}

// True for a file of the program's own bundle. Nothing writes there while
// the program runs, so its large pictures may be mapped. Any other file may
// be shortened in place (edited by hand, on a network file system), and a
// mapped page past its new end kills the process with SIGBUS.
bool mayBeMapped(const std::string& path)
{
    const std::string& bundle = foundation::Bundle::main().bundlePath();
    if (bundle.empty())
        return false;
    const fs::path relative = fs::path(path).lexically_normal().lexically_relative(fs::path(bundle).lexically_normal());
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// Lets the pages of a mapped file's bytes before `end` go from memory (the
// system keeps the file cached), so a large picture's file never lies in
// memory whole while it is decoded.
void letGoBefore(std::string_view bytes, size_t end)
{
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t length = end / page * page;
    if (length > 0)
        ::madvise(const_cast<char*>(bytes.data()), length, MADV_DONTNEED);
}

// Lets the pages of a mapped file go behind a reader, a megabyte at a time.
class LetGoBehind {
public:
    LetGoBehind(std::string_view bytes, bool mapped) : m_bytes(bytes), m_mapped(mapped) {}
    void upTo(size_t end)
    {
        constexpr size_t kStep = size_t(1) << 20;
        if (m_mapped && end >= m_done + kStep) {
            m_done = end;
            letGoBefore(m_bytes, m_done);
        }
    }
    void all()
    {
        if (m_mapped)
            letGoBefore(m_bytes, m_bytes.size());
    }

private:
    std::string_view m_bytes;
    bool m_mapped;
    size_t m_done = 0;
};

// Reads bytes that stay where they are, letting the pages of a mapped file
// go behind it.
class BytesDevice final : public QIODevice {
public:
    BytesDevice(std::string_view bytes, bool mapped) : m_bytes(bytes), m_letGo(bytes, mapped)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return static_cast<qint64>(m_bytes.size()); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 at = pos();
        const qint64 n = std::max<qint64>(0, std::min(maxSize, size() - at));
        std::memcpy(data, m_bytes.data() + at, static_cast<size_t>(n));
        m_letGo.upTo(static_cast<size_t>(at + n));
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::string_view m_bytes;
    LetGoBehind m_letGo;
};

// Reads every row of `reader`'s file, letting the pages of a mapped file go
// behind it.
bool readPngRows(PngReader& reader, std::string_view bytes, bool mapped, const std::function<uchar*(int y)>& rowAt,
                 const std::function<void(int y)>& rowDone)
{
    LetGoBehind letGo(bytes, mapped);
    const bool read = reader.readRows(rowAt, [&](int y) {
        if (rowDone)
            rowDone(y);
        letGo.upTo(reader.bytesRead());
    });
    letGo.all();
    return read;
}

// Reads a PNG into `target` (its size and format) without Qt's reader: no
// copy through a device, no conversion. Absent when the own reader does not
// take the file, else whether it decoded.
std::optional<bool> readPngInto(std::string_view bytes, bool mapped, QImage& target)
{
    auto reader = PngReader::open(bytes);
    if (!reader)
        return std::nullopt;
    if (reader->format() != target.format() || reader->size() != target.size())
        return false;
    uchar* bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    return readPngRows(*reader, bytes, mapped, [&](int y) { return bits + y * stride; }, {});
}

struct Reader {
    Reader(std::string_view bytes, bool mapped) : device(bytes, mapped) { reader.setDevice(&device); }
    BytesDevice device;
    QImageReader reader;
};

struct HandOver {
    std::mutex mutex;
    std::string path;
    FileIdentity identity;
    QImage pixels;
};

HandOver& handOverSlot()
{
    static HandOver slot;
    return slot;
}

struct Header {
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
};

// The declared size and the format decoding gives, from the header alone.
std::optional<Header> readHeader(std::string_view bytes)
{
    if (looksLikeJpeg(bytes)) {
        auto size = jpegSize(bytes);
        if (!size)
            return std::nullopt;
        return Header{*size, QImage::Format_RGB32};
    }
    Reader r(bytes, false);
    if (!r.reader.canRead())
        return std::nullopt;
    QSize size = r.reader.size();
    if (!size.isValid())
        return std::nullopt;
    return Header{size, r.reader.imageFormat()};
}

// Most pictures declare their size in their first bytes.
constexpr size_t kHeadBytes = size_t(64) << 10;

} // namespace

struct Image::Bytes {
    std::shared_ptr<const void> owner; // keeps `view` alive
    std::string_view view;
    bool mapped = false; // `view` is a file's mapping
};

// A regular file as it was when opened. A bundle file is mapped; any other
// stays open and is read whole whenever its bytes are wanted, which keeps
// only the pictures being decoded in memory, not a cycle's every tile.
class PictureFile {
public:
    static std::shared_ptr<const PictureFile> open(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
            static_cast<size_t>(st.st_size) > kMaxFileBytes) {
            ::close(fd);
            return nullptr;
        }
        auto file = std::shared_ptr<PictureFile>(new PictureFile(fd, st));
        if (mayBeMapped(path)) {
            const size_t length = static_cast<size_t>(st.st_size);
            void* address = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
            ::close(std::exchange(file->m_fd, -1));
            if (address == MAP_FAILED)
                return nullptr;
            file->m_mapping = {static_cast<const char*>(address), length};
        }
        return file;
    }
    ~PictureFile()
    {
        if (!m_mapping.empty())
            ::munmap(const_cast<char*>(m_mapping.data()), m_mapping.size());
        if (m_fd >= 0)
            ::close(m_fd);
    }
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    const FileIdentity& identity() const { return m_identity; }
    bool isMapped() const { return !m_mapping.empty(); }
    std::string_view mapping() const { return m_mapping; }

    // The first `limit` bytes of a file that is not mapped, read now; none
    // when its content has changed since it was opened (shortened, written
    // to in place), so that they are always the bytes of its identity. The
    // time of change is no guide: a rename over the path changes it too.
    Image::Bytes read(size_t limit = SIZE_MAX) const
    {
        const size_t length = std::min(limit, static_cast<size_t>(m_identity.size));
        auto bytes = std::shared_ptr<char[]>(std::make_unique_for_overwrite<char[]>(length));
        for (size_t done = 0; done < length;) {
            const ssize_t n = ::pread(m_fd, bytes.get() + done, length - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return {};
            done += static_cast<size_t>(n);
        }
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || st.st_size != m_identity.size || st.st_mtim.tv_sec != m_modified.tv_sec ||
            st.st_mtim.tv_nsec != m_modified.tv_nsec)
            return {};
        const std::string_view view(bytes.get(), length);
        return {std::move(bytes), view, false};
    }

private:
    PictureFile(int fd, const struct stat& st) : m_fd(fd), m_identity(identityOf(st)), m_modified(st.st_mtim) {}
    int m_fd;
    FileIdentity m_identity;
    timespec m_modified;
    std::string_view m_mapping;
};

std::shared_ptr<Image> Image::fromFile(const std::string& path)
{
    auto file = PictureFile::open(path);
    if (!file)
        return nullptr;
    const FileIdentity identity = file->identity();
    std::shared_ptr<Image> image;
    if (file->isMapped()) {
        const std::string_view bytes = file->mapping();
        if ((image = fromBytes(std::move(file), bytes)))
            image->m_mapped = true;
    } else {
        // Only a file that does not declare its size early is read whole now.
        image = withHeaderOf(file->read(kHeadBytes).view);
        if (!image && static_cast<size_t>(identity.size) > kHeadBytes)
            image = withHeaderOf(file->read().view);
        if (image)
            image->m_file = std::move(file);
    }
    if (!image)
        return nullptr;
    image->m_sourceKey = path + '\n' + std::to_string(identity.device) + ':' + std::to_string(identity.inode) + ':' +
                         std::to_string(identity.size) + ':' + std::to_string(identity.changed.tv_sec) + '.' +
                         std::to_string(identity.changed.tv_nsec);
    HandOver& slot = handOverSlot();
    std::lock_guard lock(slot.mutex);
    if (!slot.pixels.isNull() && slot.path == path && slot.identity == identity &&
        slot.pixels.size() == QSize(static_cast<int>(image->m_size.width), static_cast<int>(image->m_size.height))) {
        image->m_handedOver = std::move(slot.pixels);
        slot.pixels = QImage();
        slot.path.clear();
    }
    return image;
}

void Image::handOver(const std::string& path, QImage pixels)
{
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    HandOver& slot = handOverSlot();
    QImage previous;
    std::lock_guard lock(slot.mutex);
    previous = std::move(slot.pixels);
    slot.pixels = exists ? std::move(pixels) : QImage();
    slot.path = exists ? path : std::string();
    slot.identity = exists ? identityOf(st) : FileIdentity{};
}

void Image::forgetHandOver()
{
    HandOver& slot = handOverSlot();
    QImage dropped;
    std::lock_guard lock(slot.mutex);
    dropped = std::move(slot.pixels);
    slot.pixels = QImage();
    slot.path.clear();
}

std::shared_ptr<Image> Image::fromData(std::string bytes)
{
    auto owned = std::make_shared<const std::string>(std::move(bytes));
    const std::string_view view = *owned;
    return fromBytes(std::move(owned), view);
}

std::shared_ptr<Image> Image::withHeaderOf(std::string_view bytes)
{
    auto header = readHeader(bytes);
    if (!header || !acceptableSize(header->size))
        return nullptr;
    auto image = std::shared_ptr<Image>(new Image);
    image->m_size = Size{static_cast<double>(header->size.width()), static_cast<double>(header->size.height())};
    image->m_format = header->format;
    image->m_jpeg = looksLikeJpeg(bytes);
    return image;
}

std::shared_ptr<Image> Image::fromBytes(std::shared_ptr<const void> owner, std::string_view bytes)
{
    auto image = withHeaderOf(bytes);
    if (!image)
        return nullptr;
    image->m_bytesOwner = std::move(owner);
    image->m_bytes = bytes;
    return image;
}

Image::Bytes Image::bytes() const
{
    if (m_file)
        return m_file->read();
    return {m_bytesOwner, m_bytes, m_mapped};
}

std::shared_ptr<Image> Image::fromPixels(QImage pixels)
{
    if (pixels.isNull())
        return nullptr;
    auto image = std::shared_ptr<Image>(new Image);
    image->m_size = Size{static_cast<double>(pixels.width()), static_cast<double>(pixels.height())};
    image->m_format = pixels.format();
    image->m_pixels = std::move(pixels);
    return image;
}

std::shared_ptr<Image> Image::withDrawingHandler(Size size, bool flipped, DrawingHandler handler)
{
    auto image = std::shared_ptr<Image>(new Image);
    image->m_size = size;
    image->m_flipped = flipped;
    image->m_handler = std::move(handler);
    return image;
}

QImage Image::decode() const
{
    if (!m_pixels.isNull())
        return m_pixels;
    {
        std::lock_guard lock(m_takenMutex);
        if (!m_handedOver.isNull())
            return std::exchange(m_handedOver, QImage());
    }
    return decodeBytes();
}

bool Image::decodesRows() const
{
    if (!m_pixels.isNull() || !m_jpeg)
        return false;
    std::lock_guard lock(m_takenMutex);
    return m_handedOver.isNull();
}

QImage Image::decodeRows(int top, int bottom) const
{
    if (!decodesRows())
        return decode();
    QImage image =
        newBitmap(QSize(static_cast<int>(m_size.width), static_cast<int>(m_size.height)), QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const Bytes bytes = this->bytes();
    if (!decodeJpegRowsInto(bytes.view, image, top, bottom))
        return {};
    if (bytes.mapped)
        letGoBefore(bytes.view, bytes.view.size());
    return image;
}

QImage Image::decodeBytes() const
{
    if (!hasBytes())
        return {};
    if (m_jpeg) {
        const Bytes bytes = this->bytes();
        QImage image = decodeJpeg(bytes.view);
        if (bytes.mapped)
            letGoBefore(bytes.view, bytes.view.size());
        return image;
    }
    // Large pictures go straight into memory that faults in few pages.
    QImage image = newBitmap(QSize(static_cast<int>(m_size.width), static_cast<int>(m_size.height)), m_format);
    if (image.isNull())
        return {};
    const Bytes bytes = this->bytes();
    if (bytes.view.empty())
        return {};
    if (auto read = readPngInto(bytes.view, bytes.mapped, image))
        return *read ? image : QImage();
    Reader r(bytes.view, bytes.mapped);
    r.reader.setAllocationLimit(static_cast<int>(kMaxPixels * 8 / (1 << 20)) + 1);
    if (!r.reader.read(&image))
        return {};
    // Guards against a header that lied about the size.
    if (image.isNull() || !acceptableSize(image.size()))
        return {};
    return image;
}

bool Image::decodeInto(QImage& target) const
{
    if (!hasBytes() || target.isNull() || target.format() != m_format ||
        target.size() != QSize(static_cast<int>(m_size.width), static_cast<int>(m_size.height)))
        return false;
    const Bytes bytes = this->bytes();
    if (bytes.view.empty())
        return false;
    if (m_jpeg) {
        const bool decoded = decodeJpegInto(bytes.view, target);
        if (bytes.mapped)
            letGoBefore(bytes.view, bytes.view.size());
        return decoded;
    }
    if (auto read = readPngInto(bytes.view, bytes.mapped, target))
        return *read;
    const uchar* memory = target.constBits();
    Reader r(bytes.view, bytes.mapped);
    // A reader that wants another size or format makes a new image: then
    // nothing (or not all) went into `target`'s memory.
    return r.reader.read(&target) && target.constBits() == memory;
}

void Image::drawInRect(Context& context, const Rect& rect, CompositingOperation operation, double fraction,
                       int times) const
{
    if (fraction <= 0 || times < 1 || m_size.width <= 0 || m_size.height <= 0)
        return;
    if (m_handler) {
        Context inner = context.withOpacity(fraction).inside(rect, m_size, m_flipped);
        for (int i = 0; i < times; ++i)
            m_handler(inner, Rect(0, 0, m_size.width, m_size.height));
        return;
    }
    if (drawRowsAsDecoded(context, rect, operation, fraction, times))
        return;
    // A picture partly outside the bitmap is decoded only as far as it shows.
    const QSize size(static_cast<int>(m_size.width), static_cast<int>(m_size.height));
    const auto [top, bottom] = context.rowsShown(rect, size);
    if (top >= bottom)
        return;
    QImage pixels = context.pixelsOf(*this, top, bottom);
    if (!pixels.isNull())
        context.drawPixels(pixels, rect, operation, fraction, times);
}

// A translucent PNG drawn one to one over a plain bitmap is blended row by
// row as it is decoded: it never needs a bitmap of its own. Not when its
// pixels are at hand already. Each such draw decodes the file again, so a
// picture drawn over and over belongs in one run of identical views.
bool Image::drawRowsAsDecoded(Context& context, const Rect& rect, CompositingOperation operation, double fraction,
                              int times) const
{
    if (m_format != QImage::Format_ARGB32 || !hasBytes() || !m_pixels.isNull())
        return false;
    {
        std::lock_guard lock(m_takenMutex);
        if (!m_handedOver.isNull())
            return false;
    }
    const QSize size(static_cast<int>(m_size.width), static_cast<int>(m_size.height));
    auto target = context.rowTarget(rect, size, operation, fraction);
    if (!target)
        return false;
    const Bytes bytes = this->bytes();
    auto reader = PngReader::open(bytes.view);
    if (!reader || reader->format() != m_format || reader->size() != size)
        return false;
    // A damaged file goes the usual way, which draws nothing of it, rather
    // than leaving the rows before the damage drawn.
    LetGoBehind checked(bytes.view, bytes.mapped);
    if (!reader->checkWhole([&](size_t upTo) { checked.upTo(upTo); }))
        return false;
    std::vector<QRgb> row(static_cast<size_t>(size.width()));
    readPngRows(
        *reader, bytes.view, bytes.mapped, [&](int) { return reinterpret_cast<uchar*>(row.data()); },
        [&](int y) { target->blendRow(y, row.data(), size.width(), times, false); });
    return true;
}

} // namespace veloran::graphics
