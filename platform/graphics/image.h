#pragma once

#include "platform/foundation/geometry.h"

#include <QImage>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace veloran::graphics {

class Context;
class PictureFile;

// How a draw combines with what is already there (the numbers are the
// platform's own).
enum class CompositingOperation : int {
    Copy = 1,
    SourceOver = 2,
};

// A picture: decoded pixels, a picture file's bytes (decoded when drawn), or
// a drawing callback that produces the content whenever it is drawn.
// Immutable once made; drawable from any thread.
class Image : public std::enable_shared_from_this<Image> {
public:
    // Draws the content into `rect`, the image's own bounds, in the context
    // handed to it. The result tells whether drawing succeeded.
    using DrawingHandler = std::function<bool(Context& context, const Rect& rect)>;

    // Absent when the file cannot be read, is not a picture, or declares a
    // size beyond kMaxSide per side or kMaxPixels in all; nothing is decoded
    // yet. One pixel is one point. A file of the main bundle is mapped and
    // decoded from there, as nothing writes there. Any other file is kept
    // open and read whole for each decode: the picture stays the one that
    // was there now when a rename replaces the file, and decodes no more
    // once the file is shortened or written to in place.
    static std::shared_ptr<Image> fromFile(const std::string& path);
    static std::shared_ptr<Image> fromData(std::string bytes);

    // Hands the pixels of a picture just written to the file at `path` to
    // the next fromFile of that same file (same inode, size and time of
    // change), whose first decode then returns them instead of decoding:
    // the picture as it was before its file's one JPEG generation. One
    // hand-over is held at a time; forgetHandOver lets it go unused.
    static void handOver(const std::string& path, QImage pixels);
    static void forgetHandOver();
    static std::shared_ptr<Image> fromPixels(QImage pixels);
    // `flipped`: the handler's coordinates run from the top down.
    static std::shared_ptr<Image> withDrawingHandler(Size size, bool flipped, DrawingHandler handler);

    static constexpr int kMaxSide = 16384;
    static constexpr long long kMaxPixels = 40'000'000;

    // Names the file the picture was read from, as it was then: a rename
    // over the path or a rewrite gives another name. Empty for a picture
    // from anything but a file.
    const std::string& sourceKey() const { return m_sourceKey; }

    Size size() const { return m_size; }
    bool isFlipped() const { return m_flipped; }

    // Draws the whole image stretched to `rect` of the context, at `fraction`
    // opacity. A callback image draws its content straight into the
    // destination with the fraction multiplying the opacity of each of its
    // draws, which matches a separate layer for content that does not
    // overlap itself.
    // `times` draws in a row give what that many calls would.
    void drawInRect(Context& context, const Rect& rect,
                    CompositingOperation operation = CompositingOperation::SourceOver, double fraction = 1.0,
                    int times = 1) const;

    // The decoded pixels (decoding a file's bytes now, unless pixels were
    // handed over for the file, which the first call takes); a null QImage
    // when the bytes do not decode or this is a callback image.
    QImage decode() const;
    // True when decodeRows can decode part of the picture: a JPEG file's
    // bytes whose pixels are not at hand already.
    bool decodesRows() const;
    // A bitmap of the picture's size in which rows [top, bottom) are those
    // decode() gives and the others are not set; a null QImage when the
    // bytes do not decode.
    QImage decodeRows(int top, int bottom) const;

    // True when the picture's kind alone says every pixel is opaque, before
    // anything is decoded (a JPEG, a PNG without alpha).
    bool isOpaque() const { return m_format == QImage::Format_RGB32; }
    // Decodes straight into `target`, which must have the picture's pixel
    // size and the format decode() gives (RGB32 when isOpaque()); it may
    // share its memory with a larger bitmap. The pixels are those decode()
    // gives. False, with `target` in any state, when the picture does not
    // decode or does not fit.
    bool decodeInto(QImage& target) const;

private:
    friend class PictureFile;
    struct Bytes;

    Image() = default;
    // Size, format and kind from a header; no bytes yet.
    static std::shared_ptr<Image> withHeaderOf(std::string_view bytes);
    static std::shared_ptr<Image> fromBytes(std::shared_ptr<const void> owner, std::string_view bytes);
    bool hasBytes() const { return m_bytesOwner || m_file; }
    // The bytes to decode from: those at hand, or the file's read now; empty
    // when the file has changed since it was opened.
    Bytes bytes() const;
    QImage decodeBytes() const;
    bool drawRowsAsDecoded(Context& context, const Rect& rect, CompositingOperation operation, double fraction,
                           int times) const;

    Size m_size;
    bool m_flipped = false;
    QImage::Format m_format = QImage::Format_Invalid; // what decoding gives
    std::shared_ptr<const void> m_bytesOwner;         // keeps m_bytes alive
    std::string_view m_bytes;
    bool m_mapped = false;                     // m_bytes is a file's mapping
    std::shared_ptr<const PictureFile> m_file; // a file read whenever its bytes are wanted
    bool m_jpeg = false;                       // the bytes are a JPEG's
    std::string m_sourceKey;
    QImage m_pixels;
    mutable std::mutex m_takenMutex;
    mutable QImage m_handedOver; // taken by the first decode
    DrawingHandler m_handler;
};

} // namespace veloran::graphics
