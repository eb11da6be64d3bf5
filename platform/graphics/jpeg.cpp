#include "platform/graphics/jpeg.h"

#include "platform/dispatch/queue.h"
#include "platform/graphics/bitmap.h"

#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace veloran::graphics {
namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// QImage::Format_RGB32 as bytes in memory.
constexpr int kPixelFormat = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? TJPF_BGRX : TJPF_XRGB;
constexpr J_COLOR_SPACE kColorSpace = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;

// 4:2:0 subsampling: a minimum coded unit covers 16 × 16 pixels.
constexpr int kMcuSide = 16;

// libjpeg's errors jump back instead of ending the program, and warnings
// (damaged data, which still decodes) are kept quiet.
template <typename Codec> [[noreturn]] void jumpBack(j_common_ptr info)
{
    std::longjmp(static_cast<Codec*>(info->client_data)->back, 1);
}

void quiet(j_common_ptr) {}

// libjpeg's compressor into a buffer of our own, which is freed however
// the encoding ends (jpeg_mem_dest's may be lost after an error).
struct RowEncoder {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    jpeg_destination_mgr destination{};
    std::jmp_buf back{};
    unsigned char* buffer = nullptr; // malloc'd
    size_t capacity = 0;
};

RowEncoder& encoderOf(j_compress_ptr info)
{
    return *static_cast<RowEncoder*>(info->client_data);
}

void startBuffer(j_compress_ptr info)
{
    RowEncoder& e = encoderOf(info);
    e.destination.next_output_byte = e.buffer;
    e.destination.free_in_buffer = e.capacity;
}

// Called with the whole buffer full: twice the room, the bytes kept.
boolean growBuffer(j_compress_ptr info)
{
    RowEncoder& e = encoderOf(info);
    auto* grown = static_cast<unsigned char*>(std::realloc(e.buffer, e.capacity * 2));
    if (!grown)
        ERREXIT(info, JERR_OUT_OF_MEMORY);
    e.buffer = grown;
    e.destination.next_output_byte = grown + e.capacity;
    e.destination.free_in_buffer = e.capacity;
    e.capacity *= 2;
    return TRUE;
}

void endBuffer(j_compress_ptr) {}

// Locals here are trivially destructible: an error jumps out of libjpeg.
bool writeRows(RowEncoder& e, const QImage& source, int top, int rows, int quality)
{
    if (setjmp(e.back))
        return false;
    jpeg_create_compress(&e.info);
    e.destination.init_destination = startBuffer;
    e.destination.empty_output_buffer = growBuffer;
    e.destination.term_destination = endBuffer;
    e.info.dest = &e.destination;
    e.info.image_width = static_cast<JDIMENSION>(source.width());
    e.info.image_height = static_cast<JDIMENSION>(rows);
    e.info.input_components = 4;
    e.info.in_color_space = kColorSpace;
    // Unlike TurboJPEG's, these defaults take nothing from the environment
    // (TJ_OPTIMIZE, TJ_RESTART, TJ_PROGRESSIVE...): one baseline scan with
    // the standard Huffman tables and no restart interval, so that every
    // band of a picture has the same header.
    jpeg_set_defaults(&e.info);
    jpeg_set_quality(&e.info, quality, TRUE);
    // TurboJPEG's choice: the fast DCT, whose error shows only above
    // quality 95.
    e.info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_IFAST;
    // 4:2:0, as kMcuSide counts on.
    e.info.comp_info[0].h_samp_factor = e.info.comp_info[0].v_samp_factor = kMcuSide / DCTSIZE;
    for (int c = 1; c < 3; ++c)
        e.info.comp_info[c].h_samp_factor = e.info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&e.info, TRUE);
    // libjpeg only reads the rows.
    uchar* bits = const_cast<uchar*>(source.constBits()) + qsizetype(top) * source.bytesPerLine();
    const qsizetype stride = source.bytesPerLine();
    while (int(e.info.next_scanline) < rows) {
        JSAMPROW lines[kMcuSide];
        const int at = static_cast<int>(e.info.next_scanline);
        const int count = std::min(kMcuSide, rows - at);
        for (int i = 0; i < count; ++i)
            lines[i] = bits + (at + i) * stride;
        jpeg_write_scanlines(&e.info, lines, static_cast<JDIMENSION>(count));
    }
    jpeg_finish_compress(&e.info);
    return true;
}

// One JPEG of `rows` rows of `source` from row `top`; absent on failure.
std::optional<std::string> encodeRows(const QImage& source, int top, int rows, int quality)
{
    RowEncoder e;
    e.info.err = jpeg_std_error(&e.errors);
    e.errors.error_exit = jumpBack<RowEncoder>;
    e.errors.output_message = quiet;
    e.info.client_data = &e;
    // A byte a pixel is more than any but the highest qualities need; pages
    // never written cost nothing.
    e.capacity = size_t(source.width()) * size_t(rows) + 4096;
    e.buffer = static_cast<unsigned char*>(std::malloc(e.capacity));
    std::optional<std::string> jpeg;
    if (e.buffer && writeRows(e, source, top, rows, quality))
        jpeg.emplace(reinterpret_cast<const char*>(e.buffer), e.capacity - e.destination.free_in_buffer);
    jpeg_destroy_compress(&e.info);
    std::free(e.buffer);
    return jpeg;
}

struct Segment {
    size_t at; // of its 0xFF marker byte
    unsigned char marker;
    size_t length; // marker and payload
};

// The marker segments of a JPEG's header, from SOI to SOS included.
std::optional<std::vector<Segment>> headerSegments(const std::string& jpeg)
{
    std::vector<Segment> segments;
    size_t at = 2; // after SOI
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        const size_t length =
            2 + (size_t(static_cast<unsigned char>(jpeg[at + 2])) << 8 | static_cast<unsigned char>(jpeg[at + 3]));
        segments.push_back({at, marker, length});
        if (marker == 0xDA)
            return at + length <= jpeg.size() ? std::optional(segments) : std::nullopt;
        at += length;
    }
    return std::nullopt;
}

// The JPEG of the whole of `source`, its bands of rows encoded at once on
// the global queue's threads and joined into one scan with a restart marker
// between bands. Restart markers only reset the coding state: the picture
// decodes to exactly the pixels of the plain encoding. encodeRows gives
// every band the same tables, so the first band's header serves for all.
// Absent when the bands do not fit this scheme.
std::optional<std::string> encodeInBands(const QImage& source, int quality, size_t bands)
{
    const int mcuColumns = (source.width() + kMcuSide - 1) / kMcuSide;
    const int mcuRows = (source.height() + kMcuSide - 1) / kMcuSide;
    const int bandMcuRows = (mcuRows + static_cast<int>(bands) - 1) / static_cast<int>(bands);
    const long interval = long(mcuColumns) * bandMcuRows;
    if (interval > 0xFFFF || bandMcuRows < 1)
        return std::nullopt;
    const int bandRows = bandMcuRows * kMcuSide;
    const size_t count = static_cast<size_t>((source.height() + bandRows - 1) / bandRows);
    std::vector<std::optional<std::string>> parts(count);
    dispatch::concurrentPerform(count, [&](size_t i) {
        const int top = static_cast<int>(i) * bandRows;
        parts[i] = encodeRows(source, top, std::min(bandRows, source.height() - top), quality);
    });
    size_t total = 64;
    for (const auto& part : parts)
        total += part ? part->size() : 0;
    std::string joined;
    joined.reserve(total);
    for (size_t i = 0; i < count; ++i) {
        const std::string* part = parts[i] ? &*parts[i] : nullptr;
        auto segments = part ? headerSegments(*part) : std::nullopt;
        if (!segments || part->size() < 2 || static_cast<unsigned char>((*part)[part->size() - 2]) != 0xFF ||
            static_cast<unsigned char>((*part)[part->size() - 1]) != 0xD9)
            return std::nullopt;
        const Segment& sos = segments->back();
        if (i == 0) {
            // The first band's header, for the whole height, with the
            // restart interval before the scan.
            joined.append(*part, 0, sos.at);
            bool frame = false;
            for (const Segment& segment : *segments) {
                if (segment.marker == 0xC0 && segment.length >= 9) {
                    joined[segment.at + 5] = static_cast<char>(source.height() >> 8);
                    joined[segment.at + 6] = static_cast<char>(source.height() & 0xFF);
                    frame = true;
                }
            }
            if (!frame)
                return std::nullopt;
            const char dri[] = {
                '\xFF', '\xDD', 0, 4, static_cast<char>(interval >> 8), static_cast<char>(interval & 0xFF)};
            joined.append(dri, sizeof dri);
            joined.append(*part, sos.at, sos.length);
        } else {
            joined += '\xFF';
            joined += static_cast<char>(0xD0 + (i - 1) % 8);
        }
        const size_t scan = sos.at + sos.length;
        joined.append(*part, scan, part->size() - 2 - scan);
        parts[i].reset();
    }
    joined += "\xFF\xD9";
    return joined;
}

// libjpeg's decompressor, for some rows of a picture.
struct RowDecoder {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf back{};
};

// Locals here are trivially destructible: an error jumps out of libjpeg.
bool readRows(RowDecoder& d, std::string_view bytes, QImage& target, int top, int bottom)
{
    if (setjmp(d.back))
        return false;
    jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK)
        return false;
    // What tjDecompress2 sets for decodeJpegInto: the same pixels.
    d.info.out_color_space = kColorSpace;
    d.info.dct_method = JDCT_ISLOW;
    d.info.do_fancy_upsampling = TRUE;
    if (!jpeg_start_decompress(&d.info) || int(d.info.output_width) != target.width() ||
        int(d.info.output_height) != target.height() || d.info.output_components != 4)
        return false;
    if (top > 0 && jpeg_skip_scanlines(&d.info, static_cast<JDIMENSION>(top)) != static_cast<JDIMENSION>(top))
        return false;
    uchar* bits = target.bits();
    const qsizetype stride = target.bytesPerLine();
    while (int(d.info.output_scanline) < bottom) {
        JSAMPROW rows[16];
        const int at = static_cast<int>(d.info.output_scanline);
        const int count = std::min(16, bottom - at);
        for (int i = 0; i < count; ++i)
            rows[i] = bits + (at + i) * stride;
        if (jpeg_read_scanlines(&d.info, rows, static_cast<JDIMENSION>(count)) == 0)
            return false;
    }
    return true;
}

} // namespace

std::optional<std::string> jpegRepresentation(const QImage& image, double compressionFactor)
{
    if (image.isNull())
        return std::nullopt;
    QImage source = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    if (source.isNull())
        return std::nullopt;
    const int quality = std::clamp(static_cast<int>(std::lround(compressionFactor * 100)), 1, 100);
    // A large picture with cores to spare is encoded in bands at once.
    const size_t bands = std::min<size_t>(dispatch::availableCores(), 8);
    if (bands > 1 && source.height() >= 64 * kMcuSide)
        if (auto jpeg = encodeInBands(source, quality, bands))
            return jpeg;
    return encodeRows(source, 0, source.height(), quality);
}

bool looksLikeJpeg(std::string_view bytes)
{
    return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

std::optional<QSize> jpegSize(std::string_view bytes)
{
    Handle handle(tjInitDecompress());
    if (!handle)
        return std::nullopt;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &width,
                            &height, &subsampling, &colorspace) != 0)
        return std::nullopt;
    return QSize(width, height);
}

QImage decodeJpeg(std::string_view bytes)
{
    auto size = jpegSize(bytes);
    if (!size || size->isEmpty())
        return {};
    QImage image = newBitmap(*size, QImage::Format_RGB32);
    if (!decodeJpegInto(bytes, image))
        return {};
    return image;
}

bool decodeJpegInto(std::string_view bytes, QImage& target)
{
    Handle handle(tjInitDecompress());
    if (!handle || target.isNull() || target.format() != QImage::Format_RGB32 || jpegSize(bytes) != target.size())
        return false;
    // A damaged stream still gives what could be decoded (warnings only).
    int rc =
        tjDecompress2(handle.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), target.bits(),
                      target.width(), static_cast<int>(target.bytesPerLine()), target.height(), kPixelFormat, 0);
    return rc == 0 || tjGetErrorCode(handle.get()) == TJERR_WARNING;
}

bool decodeJpegRowsInto(std::string_view bytes, QImage& target, int top, int bottom)
{
    if (target.isNull() || target.format() != QImage::Format_RGB32 || top < 0 || bottom > target.height() ||
        top >= bottom)
        return false;
    RowDecoder d;
    d.info.err = jpeg_std_error(&d.errors);
    d.errors.error_exit = jumpBack<RowDecoder>;
    d.errors.output_message = quiet;
    d.info.client_data = &d;
    jpeg_create_decompress(&d.info);
    const bool read = readRows(d, bytes, target, top, bottom);
    jpeg_destroy_decompress(&d.info);
    return read;
}

} // namespace veloran::graphics
