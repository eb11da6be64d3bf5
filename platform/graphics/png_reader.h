#pragma once

#include <QImage>

#include <functional>
#include <memory>
#include <string_view>

namespace veloran::graphics {

// An 8-bit RGB or RGBA, non-interlaced PNG, read with libpng straight from
// memory, row by row, in QImage's RGB32 / ARGB32 layout: the very pixels
// Qt's reader gives for such a file.
class PngReader {
public:
    // Absent when `bytes` are not such a PNG (any other kind, a damaged
    // header, a side beyond 16384 or more than 40'000'000 pixels): those go
    // to Qt's reader. The bytes are not copied: they must outlive the reader.
    static std::unique_ptr<PngReader> open(std::string_view bytes);
    ~PngReader();
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    QSize size() const;
    QImage::Format format() const; // QImage::Format_RGB32 (RGB) or QImage::Format_ARGB32 (RGBA)
    // Reads the rows in order from the top, each into rowAt(y) (at least
    // 4 × width bytes), after which rowDone(y) runs when given. False when
    // the data is damaged or ends early; the rows before the damage were
    // delivered. Call once.
    bool readRows(const std::function<uchar*(int y)>& rowAt, const std::function<void(int y)>& rowDone = {});
    // Walks every chunk of the file to its end chunk, checking each one's
    // checksum: true when the file is whole and undamaged, and reading then
    // skips the checksums already checked, and the data stream's own
    // checksum, which covers what they covered. Before readRows, for a reader
    // that should deliver either every row or none. `checkedUpTo` hears
    // how far into the bytes the check has come.
    bool checkWhole(const std::function<void(size_t checkedUpTo)>& checkedUpTo = {});
    // How far into the bytes reading has come.
    size_t bytesRead() const;

private:
    struct State;
    explicit PngReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace veloran::graphics
