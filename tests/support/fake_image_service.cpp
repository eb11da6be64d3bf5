#include "tests/support/fake_image_service.h"

#include <httplib.h>

#include <QBuffer>
#include <QPainter>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <stdexcept>
#include <thread>

namespace veloran::test {
namespace {

// The picture is kGrid tiles of kTile pixels on each side: 8 × 550 = 4400.
constexpr int kSide = 4400;
constexpr int kTile = 550;
constexpr int kGrid = 8;

// Header names are compared without regard to ASCII letter case, character by character, and only
// when the lengths are equal.
bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

FakeImageService::Fault FakeImageService::Fault::respond(int status, std::string body, std::string contentType)
{
    Fault f;
    f.kind = Kind::respond;
    f.status = status;
    f.body = std::move(body);
    f.contentType = std::move(contentType);
    return f;
}

FakeImageService::Fault FakeImageService::Fault::stall(size_t bytesBefore)
{
    Fault f;
    f.kind = Kind::stall;
    f.bytesBeforeStall = bytesBefore;
    return f;
}

FakeImageService::Fault FakeImageService::Fault::slow(size_t chunkBytes, std::chrono::milliseconds interval)
{
    Fault f;
    f.kind = Kind::slow;
    // A chunk size of 0 is raised to 1, so each slow step writes at least one byte and the body
    // always advances.
    f.chunkBytes = std::max<size_t>(1, chunkBytes);
    f.interval = interval;
    return f;
}

FakeImageService::Fault FakeImageService::Fault::drop()
{
    Fault f;
    f.kind = Kind::drop;
    return f;
}

FakeImageService::Fault FakeImageService::Fault::chunked(std::string body)
{
    Fault f;
    f.kind = Kind::chunked;
    f.body = std::move(body);
    return f;
}

FakeImageService::Fault FakeImageService::Fault::endless()
{
    Fault f;
    f.kind = Kind::endless;
    return f;
}

FakeImageService::Fault FakeImageService::Fault::gzipped(const std::string& body)
{
    z_stream stream{};
    // Adding 16 to the 15-bit window makes zlib write a gzip wrapper rather than a zlib one;
    // memory level 9 with the best compression.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("zlib cannot start");
    // A buffer of deflateBound bytes is large enough for the whole body, so a single deflate call
    // with Z_FINISH must end the stream.
    std::string compressed(deflateBound(&stream, body.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(compressed.data());
    stream.avail_out = static_cast<uInt>(compressed.size());
    const int result = deflate(&stream, Z_FINISH);
    // The buffer is cut to the bytes actually written; any result other than Z_STREAM_END throws
    // after the stream has been released.
    compressed.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("zlib cannot compress");
    Fault f;
    f.kind = Kind::gzipped;
    f.body = std::move(compressed);
    return f;
}

// Returns the first header whose name matches in any letter case; an absent header and an empty
// value both come back as "".
std::string FakeImageService::Request::header(const std::string& name) const
{
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

// Server state shared by the handlers on httplib's worker threads; the fields up to
// answersInProgress are read and written under mutex.
struct FakeImageService::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::string indexBody = R"({"date":"2019-05-15 02:40:00"})";
    std::string indexType = "application/json";
    std::string updatePage = "<html><body><p>最新版本 1.0</p></body></html>";
    std::string tileRoot = kServiceTileRoot;
    std::map<std::string, Fault> faults;
    std::map<std::string, std::vector<Request>> requests;
    // Counts the streamed fault answers whose provider has not yet been released; it goes up
    // before the provider is set and down in its release callback.
    std::atomic<size_t> answersInProgress{0};

    // Records the request; the fault for its path, if any.
    std::optional<Fault> arrive(const httplib::Request& req)
    {
        std::lock_guard lock(mutex);
        Request r;
        r.method = req.method;
        r.body = req.body;
        for (const auto& [key, value] : req.headers)
            r.headers.emplace(key, value);
        requests[req.path].push_back(std::move(r));
        // The fault is copied out and stays in the map, so it applies to every later request on
        // that path until clearFault.
        auto found = faults.find(req.path);
        if (found == faults.end())
            return std::nullopt;
        return found->second;
    }

    // Waits up to `d`; false once the service is stopping.
    bool pause(std::chrono::milliseconds d)
    {
        std::unique_lock lock(mutex);
        // wait_for with a predicate returns true once stopping is set, so the result is true only
        // when the full wait passed without a stop; with a zero wait it simply checks stopping.
        return !stopped.wait_for(lock, d, [this] { return stopping; });
    }

    // Blocks until the destructor sets stopping; a stalled provider waits here.
    void waitForStop()
    {
        std::unique_lock lock(mutex);
        stopped.wait(lock, [this] { return stopping; });
    }

    // The normal answer `body`, or what the fault makes of it.
    void answer(httplib::Response& res, const std::optional<Fault>& fault, std::string body,
                const std::string& contentType, int status = 200)
    {
        if (!fault) {
            res.status = status;
            res.set_content(body, contentType);
            return;
        }
        auto shared = std::make_shared<std::string>(std::move(body));
        // respond and gzipped set a complete body at once; the other kinds stream through a
        // provider, so only those are counted.
        const bool streamed = fault->kind != Fault::Kind::respond && fault->kind != Fault::Kind::gzipped;
        if (streamed)
            ++answersInProgress;
        auto ended = [this, streamed](bool) {
            if (streamed)
                --answersInProgress;
        };
        switch (fault->kind) {
        case Fault::Kind::respond:
            res.status = fault->status;
            if (fault->contentType.empty()) {
                // httplib names a type of its own unless one is set: an empty
                // value is as close to none as it gets.
                res.set_header("Content-Type", "");
                res.body = fault->body;
            } else
                res.set_content(fault->body, fault->contentType);
            return;
        case Fault::Kind::stall: {
            // For example, a 1000-byte body with bytesBeforeStall 300: the first call at offset 0
            // writes 300 bytes, and the call at offset 300 blocks until stop. The declared length
            // stays at 1000, so the client sees a short body.
            size_t before = std::min(fault->bytesBeforeStall, shared->size());
            res.set_content_provider(
                shared->size(), contentType,
                [this, shared, before](size_t offset, size_t, httplib::DataSink& sink) {
                    // The first call may write every byte before the stall point in one go; from
                    // the stall point onwards it waits.
                    if (offset < before)
                        return sink.write(shared->data() + offset, before - offset);
                    waitForStop();
                    return false;
                },
                ended);
            return;
        }
        case Fault::Kind::slow: {
            size_t chunk = fault->chunkBytes;
            auto interval = fault->interval;
            res.set_content_provider(
                shared->size(), contentType,
                [this, shared, chunk, interval](size_t offset, size_t, httplib::DataSink& sink) {
                    // For example, a 10-byte body with a 4-byte chunk goes out as 4, 4 and 2
                    // bytes, each after one interval. A stop during a wait ends the body early.
                    if (!pause(interval))
                        return false;
                    size_t n = std::min(chunk, shared->size() - offset);
                    return sink.write(shared->data() + offset, n);
                },
                ended);
            return;
        }
        case Fault::Kind::drop:
            // The length is declared, but the provider fails on its first call, so no byte of the
            // body is written.
            res.set_content_provider(
                shared->size(), contentType, [](size_t, size_t, httplib::DataSink&) { return false; }, ended);
            return;
        case Fault::Kind::chunked: {
            // The chunked kind sends the fault's own body, not the path's normal one, in pieces of
            // up to 16384 bytes, and signals done once the offset reaches the end.
            auto chunks = std::make_shared<std::string>(fault->body);
            res.set_chunked_content_provider(
                contentType,
                [chunks](size_t offset, httplib::DataSink& sink) {
                    if (offset >= chunks->size()) {
                        sink.done();
                        return true;
                    }
                    return sink.write(chunks->data() + offset, std::min<size_t>(16384, chunks->size() - offset));
                },
                ended);
            return;
        }
        case Fault::Kind::endless: {
            auto chunk = std::make_shared<std::string>(16384, 'x');
            res.set_chunked_content_provider(
                contentType,
                [this, chunk](size_t, httplib::DataSink& sink) {
                    // 16384 bytes of 'x' are written on each call, forever, until stopping is set
                    // or a write fails.
                    return pause(std::chrono::milliseconds(0)) && sink.write(chunk->data(), chunk->size());
                },
                ended);
            return;
        }
        // The fault's gzip body is served as image/png with status 200, whatever the path would
        // normally answer.
        case Fault::Kind::gzipped:
            res.status = 200;
            res.set_header("Content-Encoding", "gzip");
            res.set_content(fault->body, "image/png");
            return;
        }
    }
};

FakeImageService::FakeImageService() : m(std::make_unique<Impl>())
{
    auto& server = m->server;
    // One request per connection: no idle keep-alive connection holds the
    // teardown up.
    server.set_keep_alive_max_count(1);

    server.Get(kIndexPath, [this](const httplib::Request& req, httplib::Response& res) {
        auto fault = m->arrive(req);
        // Body and type are copied under the lock and answered outside it, so a slow or stalled
        // answer does not block setters or other handlers.
        std::string body, type;
        {
            std::lock_guard lock(m->mutex);
            body = m->indexBody;
            type = m->indexType;
        }
        m->answer(res, fault, body, type);
    });
    server.Get(kUpdatePagePath, [this](const httplib::Request& req, httplib::Response& res) {
        auto fault = m->arrive(req);
        std::string page;
        {
            std::lock_guard lock(m->mutex);
            page = m->updatePage;
        }
        m->answer(res, fault, page, "text/html; charset=utf-8");
    });
    // Group 1 is the tile root, and groups 2 and 3 are the column and row. The date and time
    // digits only have to be in the right shape; they are not checked against anything.
    server.Get(R"((/.*)/8d/550/\d{4}/\d{2}/\d{2}/\d{6}_(\d+)_(\d+)\.png)",
               [this](const httplib::Request& req, httplib::Response& res) {
                   auto fault = m->arrive(req);
                   std::string root;
                   {
                       std::lock_guard lock(m->mutex);
                       root = m->tileRoot;
                   }
                   int column = std::stoi(req.matches[2].str());
                   int row = std::stoi(req.matches[3].str());
                   // A wrong root or a tile outside the 8×8 grid gets a 404 page, but still passes
                   // through answer, so a fault set on that path still applies.
                   if (req.matches[1].str() != root || column >= kGrid || row >= kGrid) {
                       m->answer(res, fault, "<html><body>Not Found</body></html>", "text/html", 404);
                       return;
                   }
                   m->answer(res, fault, tilePNG(column, row), "image/png");
               });
    // Catch-all for GETs that match no earlier handler; the request is still recorded and its
    // fault honoured.
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        auto fault = m->arrive(req);
        m->answer(res, fault, "<html><body>Not Found</body></html>", "text/html", 404);
    });
    // Any POST is recorded, body included, and gets an empty 200 text/plain answer unless a fault
    // is set for its path.
    server.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        auto fault = m->arrive(req);
        m->answer(res, fault, "", "text/plain");
    });

    // Binding comes before the thread starts, so the port is known and baseURL works as soon as
    // the constructor returns.
    m->port = server.bind_to_any_port("127.0.0.1");
    if (m->port <= 0)
        throw std::runtime_error("the fake image service cannot listen on 127.0.0.1");
    m->thread = std::thread([this] {
        // httplib sends without MSG_NOSIGNAL: a client that has gone must not
        // kill the test with SIGPIPE. Blocked in this thread and the workers
        // it starts only, so that programs the test starts keep the default.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        m->server.listen_after_bind();
    });
    // Spins until the listener runs, so a request made right after construction is not refused.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeImageService::~FakeImageService()
{
    {
        // stopping is set under the lock and the waiters are woken before server.stop(). Providers
        // blocked in waitForStop or pause then return false, and the worker threads they hold can
        // end before the join.
        std::lock_guard lock(m->mutex);
        m->stopping = true;
    }
    m->stopped.notify_all();
    m->server.stop();
    if (m->thread.joinable())
        m->thread.join();
}

std::string FakeImageService::baseURL() const
{
    return "http://127.0.0.1:" + std::to_string(m->port);
}

void FakeImageService::setDate(const std::string& date)
{
    std::lock_guard lock(m->mutex);
    // The date is inserted into the JSON text as given, without escaping, and the type is reset to
    // application/json even if setIndexBody chose another.
    m->indexBody = R"({"date":")" + date + R"("})";
    m->indexType = "application/json";
}

void FakeImageService::setTileRoot(const std::string& root)
{
    std::lock_guard lock(m->mutex);
    m->tileRoot = root;
}

std::string FakeImageService::tilePath(const std::string& stamp, int column, int row, const std::string& root)
{
    if (stamp.size() != 14)
        throw std::invalid_argument("a stamp has 14 digits");
    // For example, stamp 20190515024000, column 3, row 5 and root /r give
    // /r/8d/550/2019/05/15/024000_3_5.png, which matches the tile handler's pattern.
    return root + "/8d/550/" + stamp.substr(0, 4) + "/" + stamp.substr(4, 2) + "/" + stamp.substr(6, 2) + "/" +
           stamp.substr(8, 6) + "_" + std::to_string(column) + "_" + std::to_string(row) + ".png";
}

void FakeImageService::setIndexBody(const std::string& body, const std::string& contentType)
{
    std::lock_guard lock(m->mutex);
    m->indexBody = body;
    m->indexType = contentType;
}

void FakeImageService::setUpdatePage(const std::string& html)
{
    std::lock_guard lock(m->mutex);
    m->updatePage = html;
}

void FakeImageService::setFault(const std::string& path, Fault fault)
{
    std::lock_guard lock(m->mutex);
    m->faults[path] = std::move(fault);
}

void FakeImageService::clearFault(const std::string& path)
{
    std::lock_guard lock(m->mutex);
    m->faults.erase(path);
}

// A copy of the records is returned, so the caller can read it while the server keeps recording.
std::vector<FakeImageService::Request> FakeImageService::requests(const std::string& path) const
{
    std::lock_guard lock(m->mutex);
    auto found = m->requests.find(path);
    return found == m->requests.end() ? std::vector<Request>{} : found->second;
}

// Read without the mutex; the atomic alone keeps the read consistent.
size_t FakeImageService::answersInProgress() const
{
    return m->answersInProgress;
}

size_t FakeImageService::requestCount(const std::string& path) const
{
    std::lock_guard lock(m->mutex);
    auto found = m->requests.find(path);
    return found == m->requests.end() ? 0 : found->second.size();
}

QColor FakeImageService::markerColor(int column, int row)
{
    // Each tile gets its own colour: red and green step by 32 from 16 with column and row, and
    // blue stays at 200; for example column 2, row 5 gives (80, 176, 200).
    return QColor(32 * column + 16, 32 * row + 16, 200);
}

QPoint FakeImageService::markerCentre(int column, int row)
{
    // The centre of tile (column, row); for example (2, 5) gives (1375, 3025), so each marker
    // falls inside its own tile.
    return QPoint(kTile * column + kTile / 2, kTile * row + kTile / 2);
}

QImage FakeImageService::testPicture()
{
    // A black square with a blue disc inset by 50 pixels, covered by one square marker of
    // kMarkerSide at the centre of each tile.
    QImage picture(kSide, kSide, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter painter(&picture);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 90, 160));
    painter.drawEllipse(QRect(50, 50, kSide - 100, kSide - 100));
    for (int column = 0; column < kGrid; ++column) {
        for (int row = 0; row < kGrid; ++row) {
            QPoint centre = markerCentre(column, row);
            painter.fillRect(
                QRect(centre.x() - kMarkerSide / 2, centre.y() - kMarkerSide / 2, kMarkerSide, kMarkerSide),
                markerColor(column, row));
        }
    }
    return picture;
}

const std::string& FakeImageService::tilePNG(int column, int row)
{
    // All 64 tiles are encoded once, on the first call, under call_once, so concurrent handler
    // threads share one set and none sees a half-filled array.
    static std::once_flag once;
    static std::array<std::string, kGrid * kGrid> tiles;
    std::call_once(once, [] {
        QImage picture = testPicture();
        for (int c = 0; c < kGrid; ++c) {
            for (int r = 0; r < kGrid; ++r) {
                QByteArray bytes;
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::WriteOnly);
                picture.copy(kTile * c, kTile * r, kTile, kTile).save(&buffer, "PNG");
                // Tiles are stored column-major, at index column × 8 + row, which is the index
                // tilePNG reads back.
                tiles[c * kGrid + r] = bytes.toStdString();
            }
        }
    });
    // at() throws for an index outside the 64 tiles; the tile handler has already rejected columns
    // and rows of 8 or more.
    return tiles.at(static_cast<size_t>(column * kGrid + row));
}

} // namespace veloran::test
