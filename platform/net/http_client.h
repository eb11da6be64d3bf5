#pragma once

#include "platform/dispatch/queue.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veloran::net {

enum class HttpErrorKind {
    invalidURL,   // the address is no absolute http(s) URL; nothing was sent
    transport,    // no connection, a broken one, a body over the size cap, a local write error
    timeout,      // no progress for the time-out, or no connection within it
    cancelled,    // cancel() before the request ended
    status,       // a validated request got a status outside 200 to 299
    destination,  // a download's file could not be put at its destination
    fileReadBack, // a download's stored file could not be read back
};

struct HttpError {
    HttpErrorKind kind;
    std::string message; // libcurl's or the system's own words
};

// What a request ends with: an error, or the answer. A status error keeps the
// status code and the body that came with it.
struct HttpResponse {
    std::optional<HttpError> error;
    long statusCode = 0; // 0 when no HTTP answer arrived
    std::string contentType;
    std::string body;

    bool succeeded() const { return !error; }
};

// Where a finished download goes, as its destination callback decides.
struct DownloadDestination {
    std::string path;
    bool createIntermediateDirectories = false;
    bool removePreviousFile = false;
};

struct DownloadProgress {
    int64_t completedUnitCount = 0; // bytes written to the file so far
    int64_t totalUnitCount = -1;    // bytes expected (Content-Length); -1 when the answer does not say
    // completed / total, at most 1.0 (a gzip body grows when decoded). With no
    // known total it stays 0.0, as an indeterminate progress does.
    double fractionCompleted() const;
};

// A running download. Callers hold it only by std::weak_ptr: the client owns
// it until its answer handler has run, and then lets it go. Every call is safe
// from any thread and at any moment; calls on an ended request do nothing.
class DownloadRequest {
public:
    virtual ~DownloadRequest() = default;
    // Stops reading from the connection: no byte is written and no progress
    // is reported until resume(). The time-out does not run meanwhile.
    virtual void suspend() = 0;
    virtual void resume() = 0;
    // Ends the request; its answer handler runs with a cancelled failure.
    virtual void cancel() = 0;

protected:
    DownloadRequest() = default;
};

struct HttpClientConfiguration {
    // A request fails with `timeout` when no byte moves for this long while
    // it is not suspended, the connection phase included.
    std::chrono::milliseconds timeout{60000};
    // Cap of a validated request's body, held in memory.
    size_t maxBodyBytes = 32u << 20;
    // Cap of a download's file, counted as written (after any gzip decoding)
    // and again when it is read back. A 550 x 550 tile PNG takes at most
    // 1.2 MB even uncompressed with alpha; 4 MiB leaves room and bounds a
    // 64-tile image at 256 MiB.
    size_t maxDownloadBytes = 4u << 20;
};

// Limits of one validated request on top of the client's own.
struct RequestLimits {
    // Cap of the body; the client's maxBodyBytes when absent.
    std::optional<size_t> maxBodyBytes;
    // The request fails with `timeout` once this long has passed since it
    // started, however the bytes move; no such limit when absent.
    std::optional<std::chrono::milliseconds> deadline;
};

// An HTTP client on one libcurl multi handle, driven by a thread of its own.
//
// Every request:
//  - starts at once when made, follows redirects within http and https, checks
//    certificates, and decodes gzip bodies;
//  - carries the three default headers "Accept-Encoding"
//    ("gzip;q=1.0, compress;q=0.5"), "Accept-Language" (the user's preferred
//    languages, at most six, with ";q=1.0" down to ";q=0.5", joined by ", ")
//    and "User-Agent" (executable/short version (identifier; build:version;
//    system major.minor.patch) and libcurl's product token), and no others of
//    the caller's (apart from post's own);
//  - ends exactly once with its completion (answer handler) on the queue given,
//    the main queue when none is.
//
// Downloads, for the tile chain:
//  - the body goes to a temporary file; a body that would grow the file past
//    maxDownloadBytes stops the transfer there and fails it as `transport`
//    (libcurl refuses at once an answer whose Content-Length is too large);
//  - when the transfer has ended with an HTTP answer, the destination
//    callback runs once, on the client's own thread; an existing file there
//    is removed when asked, missing folders are created when asked, and the
//    file is moved there. Any error in these steps fails the request with
//    `destination`;
//  - the progress handler runs on the main queue after each piece written;
//  - the answer handler runs once on the main queue, after every progress
//    report: a failure for a transport error, a time-out, a cancellation, the
//    destination steps, or a stored file that cannot be read back; a success
//    otherwise, whatever the status, with the stored file read back as body
//    (empty for 204 and 205). Neither status nor content type is checked;
//  - suspend really pauses the transfer, resume continues it, and an ended
//    request never starts again.
class HttpClient {
public:
    using Completion = std::function<void(const HttpResponse&)>;
    // Given the temporary file and the status code; runs on the client's thread.
    using Destination = std::function<DownloadDestination(const std::string& temporaryPath, long statusCode)>;
    using ProgressHandler = std::function<void(const DownloadProgress&)>;

    // The one default instance, made on first use and kept for the process's life.
    static HttpClient& shared();

    explicit HttpClient(HttpClientConfiguration configuration = {});
    // Drops the requests still running; their handlers are not called.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GET with validation: a status outside 200 to 299 is a `status` failure;
    // any content type, or none, passes. The whole body arrives in memory; a
    // body over the cap fails the request as `transport` as soon as it passes.
    void get(const std::string& url, Completion completion, dispatch::Queue* queue = nullptr,
             RequestLimits limits = {});
    // POST of `body` with extra header lines ("Name: value"), validated as get.
    void post(const std::string& url, std::string body, std::vector<std::string> headerLines, Completion completion,
              dispatch::Queue* queue = nullptr);
    // GET into a file, without validation. `progress` may be empty.
    std::weak_ptr<DownloadRequest> download(const std::string& url, Destination destination, ProgressHandler progress,
                                            Completion answer);

private:
    void validated(const std::string& url, bool isPost, std::string body, std::vector<std::string> headerLines,
                   Completion completion, dispatch::Queue* queue, RequestLimits limits);

    class Engine;
    std::shared_ptr<Engine> m_engine;
};

// True when `address` is an absolute http or https URL that libcurl accepts.
bool isHttpURL(const std::string& address);

} // namespace veloran::net
