#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace veloran::test {

// A stand-in for the satellite image service, the maker's update page and an
// analytics endpoint, on 127.0.0.1 with a port of its own:
//   GET  /img/D531106/latest.json                                 {"date":"<date>"} (settable)
//   GET  /himawari8/img/D531106/8d/550/<y>/<m>/<d>/<hhmmss>_<col>_<row>.png (or under setTileRoot())
//        the 550 x 550 square at column col, row row (from the top) of testPicture()
//   GET  /veloran/update.html                                     the update page (settable)
//   POST any path                                                 200, the body is recorded
// A fault set for a path replaces its normal answer. Stalled and slow bodies
// end when the service stops, so teardown never hangs.
class FakeImageService {
public:
    struct Fault {
        enum class Kind { respond, stall, slow, drop, chunked, endless, gzipped };
        Kind kind = Kind::respond;
        int status = 200;
        std::string body;
        std::string contentType; // empty: a Content-Type header with no value
        size_t bytesBeforeStall = 0;
        size_t chunkBytes = 0;
        std::chrono::milliseconds interval{0};

        // Any status with any body (an HTML page, an empty body, ...).
        static Fault respond(int status, std::string body, std::string contentType = "text/html");
        // The path's normal headers, `bytesBefore` bytes of its body, then nothing.
        static Fault stall(size_t bytesBefore = 0);
        // The path's normal answer, `chunkBytes` at a time, one chunk per `interval`.
        static Fault slow(size_t chunkBytes, std::chrono::milliseconds interval);
        // The path's normal headers, then the connection closes with no body.
        static Fault drop();
        // Status 200 with `body` in chunks, without a length.
        static Fault chunked(std::string body);
        // Status 200 without a length, then chunks of 'x' that never end.
        static Fault endless();
        // Status 200, an "image/png" answer of `body` gzip-compressed with
        // "Content-Encoding: gzip", whatever encodings the request offered.
        static Fault gzipped(const std::string& body);
    };

    struct Request {
        std::string method;
        std::multimap<std::string, std::string> headers; // names as sent
        std::string body;
        std::string header(const std::string& name) const; // first one, any letter case; empty when missing
    };

    FakeImageService();
    ~FakeImageService();
    FakeImageService(const FakeImageService&) = delete;
    FakeImageService& operator=(const FakeImageService&) = delete;

    // "http://127.0.0.1:<port>"
    std::string baseURL() const;
    std::string indexURL() const { return baseURL() + kIndexPath; }
    std::string updatePageURL() const { return baseURL() + kUpdatePagePath; }
    // The tile server base: tile addresses are tileBase() + "/himawari8/img/D531106/...".
    std::string tileBase() const { return baseURL(); }

    static constexpr const char* kIndexPath = "/img/D531106/latest.json";
    static constexpr const char* kUpdatePagePath = "/veloran/update.html";
    // Where the service keeps its tiles, unless setTileRoot() moves them.
    static constexpr const char* kServiceTileRoot = "/himawari8/img/D531106";
    // "/himawari8/img/D531106/8d/550/2019/05/15/024000_<col>_<row>.png" for stamp "20190515024000".
    static std::string tilePath(const std::string& stamp, int column, int row,
                                const std::string& root = kServiceTileRoot);
    // Serves the tiles under `root` ("/mirror/D531106") instead; the old
    // addresses answer 404.
    void setTileRoot(const std::string& root);

    // The index answers {"date":"<date>"}; "2019-05-15 02:40:00" at first.
    void setDate(const std::string& date);
    // The index answers these raw bytes instead (a number "date", an array, ...).
    void setIndexBody(const std::string& body, const std::string& contentType = "application/json");
    void setUpdatePage(const std::string& html);

    void setFault(const std::string& path, Fault fault);
    void clearFault(const std::string& path);

    // Answers whose body is still being sent (stalled, slow, chunked, ...), at any
    // path: one ends when its body is complete or its connection has gone.
    size_t answersInProgress() const;

    // What arrived at a path, in order.
    std::vector<Request> requests(const std::string& path) const;
    size_t requestCount(const std::string& path) const;

    // The 4400 x 4400 full disk the tiles are cut from: a disc on black with a
    // marker square of markerColor(column, row) at the centre of every tile.
    static QImage testPicture();
    static QColor markerColor(int column, int row);
    // Centre of the tile's marker in the picture, top-left origin.
    static QPoint markerCentre(int column, int row);
    static constexpr int kMarkerSide = 100;
    // PNG bytes of one tile, made once.
    static const std::string& tilePNG(int column, int row);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace veloran::test
