/*
 * Runs HTTP(S) requests on one background thread that drives a libcurl multi handle. HttpClient
 * checks the URL, builds a Transfer, has prepare set up its easy handle and hands it to the
 * Engine. The Engine's post queue carries every command (adding handles, pausing, resuming,
 * cancelling) onto that thread under m_mutex and wakes curl_multi_poll. On the thread, run
 * executes the queued commands and drives libcurl. finish then removes each ended transfer, turns
 * it into an HttpResponse with conclude and posts the completion to the caller's queue or the main
 * queue. Bodies stay in memory for get and post and go to a temporary file for downloads.
 */
#include "platform/net/http_client.h"
#include "platform/foundation/files.h"
#include "platform/net/curl_handles.h"
#include "platform/net/default_headers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace veloran::net {
namespace fs = std::filesystem;

double DownloadProgress::fractionCompleted() const
{
    // A zero total with nothing done counts as complete; an unknown total (-1 from libcurl) gives
    // 0. Example: 50 of 200 gives 0.25, and 250 of 200 is capped at 1.0.
    if (totalUnitCount <= 0)
        return totalUnitCount == 0 && completedUnitCount == 0 ? 1.0 : 0.0;
    return std::min(1.0, static_cast<double>(completedUnitCount) / static_cast<double>(totalUnitCount));
}

bool isHttpURL(const std::string& address)
{
    CurlUrl url(curl_url());
    // Text that libcurl's URL parser refuses is not an HTTP URL.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return false;
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return false;
    bool http = std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0;
    // The scheme text is allocated by libcurl and freed with curl_free.
    curl_free(scheme);
    return http;
}

namespace {

// An open file descriptor, closed once.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { close(); }
    // The moved-from object is left at -1, so only one owner ever closes the descriptor.
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    bool close()
    {
        if (m_fd < 0)
            return true;
        // The field is reset before ::close, so a failed close is never retried; the result only
        // tells whether the close succeeded.
        bool ok = ::close(std::exchange(m_fd, -1)) == 0;
        return ok;
    }

private:
    int m_fd = -1;
};

std::string systemError(const std::string& what)
{
    // Reads errno, so it must run right after the failing call, before anything else can change
    // errno.
    return what + ": " + std::strerror(errno);
}

// Puts the finished file at its destination; an error text on failure.
std::optional<std::string> moveToDestination(const std::string& from, const DownloadDestination& to)
{
    if (to.path.empty())
        return "no destination path";
    fs::path target(to.path);
    std::error_code ec;
    // Parent folders are made only on request; without them, a missing folder makes the rename
    // below fail.
    if (to.createIntermediateDirectories && target.has_parent_path() &&
        !foundation::createDirectory(target.parent_path().string()))
        return "cannot create " + target.parent_path().string();
    // symlink_status does not follow links, so a dangling link at the target also counts as
    // existing and is removed rather than written through.
    if (fs::exists(fs::symlink_status(target, ec))) {
        if (!to.removePreviousFile)
            return "a file exists at " + to.path;
        if (!foundation::removeItem(to.path))
            return "cannot remove " + to.path;
    }
    // A rename within one file system replaces the target in a single step.
    if (::rename(from.c_str(), to.path.c_str()) == 0)
        return std::nullopt;
    if (errno != EXDEV)
        return systemError("cannot move to " + to.path);
    // Another file system: copy beside the target, then rename into place.
    std::string beside = foundation::temporaryPathBeside(to.path);
    // On failure the partial copy beside the target is removed, and the target is left as it was.
    if (!fs::copy_file(from, beside, ec)) {
        fs::remove(beside, ec);
        return "cannot copy to " + to.path + ": " + ec.message();
    }
    // Renaming from beside the target puts the whole file in place at once.
    if (::rename(beside.c_str(), to.path.c_str()) != 0) {
        std::string error = systemError("cannot move to " + to.path);
        fs::remove(beside, ec);
        return error;
    }
    // The source is removed only after the target is in place.
    fs::remove(from, ec);
    return std::nullopt;
}

// A transfer moves from running to suspended and back through suspend and resume; it is ended once
// concluded or when the client stops.
enum class State { running, suspended, ended };
using Clock = std::chrono::steady_clock;

} // namespace

// Shared by the client and by every Transfer, so it outlives the HttpClient while requests still
// hold it.
class HttpClient::Engine : public std::enable_shared_from_this<HttpClient::Engine> {
public:
    class Transfer;

    explicit Engine(HttpClientConfiguration configuration);
    ~Engine();

    void start();
    void stop();
    // Runs `command` on the client's thread; dropped once the client has stopped.
    void post(std::function<void()> command);
    std::shared_ptr<Transfer> add(std::shared_ptr<Transfer> transfer);

    const HttpClientConfiguration& configuration() const { return m_configuration; }

private:
    void run();
    void finish(CURL* easy, CURLcode code);
    // Ends the running transfers that have been quiet for the time-out; how
    // long the next one may still wait.
    std::chrono::milliseconds checkIdleTransfers();

    HttpClientConfiguration m_configuration;
    CurlMulti m_multi;
    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_commands;
    // Guarded by m_mutex, like m_commands. Once it is set, post drops commands and run leaves its
    // loop.
    bool m_stopped = false;
    // Only touched on the client's thread.
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> m_running;
};

class HttpClient::Engine::Transfer final : public DownloadRequest, public std::enable_shared_from_this<Transfer> {
public:
    enum class Kind { validated, download };

    // Each Transfer keeps its Engine alive, so posted commands and finish can always reach it.
    Transfer(std::shared_ptr<Engine> engine, Kind kind) : m_engine(std::move(engine)), m_kind(kind) {}

    ~Transfer() override
    {
        // Removes a temporary download file that is left when the transfer goes away without
        // concluding.
        if (!m_temporaryPath.empty())
            ::unlink(m_temporaryPath.c_str());
    }

    void suspend() override
    {
        // Posted, like resume and cancel, so the easy handle is touched only on the client's
        // thread. The captured pointer keeps the transfer alive until the command runs.
        m_engine->post([self = shared_from_this()] {
            if (self->m_state == State::running && curl_easy_pause(self->m_easy.get(), CURLPAUSE_ALL) == CURLE_OK)
                self->m_state = State::suspended;
        });
    }

    void resume() override
    {
        m_engine->post([self = shared_from_this()] {
            if (self->m_state == State::suspended) {
                self->m_state = State::running;
                // Time spent paused does not count towards the idle time-out.
                self->m_lastActivity = Clock::now();
                curl_easy_pause(self->m_easy.get(), CURLPAUSE_CONT);
            }
        });
    }

    void cancel() override
    {
        m_engine->post([self = shared_from_this()] {
            if (self->m_state != State::ended) {
                // m_cancelled makes conclude report a cancellation whatever code finish passes;
                // finish ignores a handle that is no longer running.
                self->m_cancelled = true;
                self->m_engine->finish(self->m_easy.get(), CURLE_ABORTED_BY_CALLBACK);
            }
        });
    }

    // Sets the handle up; an error text when it cannot be.
    std::optional<std::string> prepare(const std::string& url)
    {
        m_easy.reset(curl_easy_init());
        if (!m_easy)
            return "out of memory";
        const DefaultHeaders& headers = defaultHeaders();
        CURL* e = m_easy.get();
        const auto& config = m_engine->configuration();
        // Accept-Language goes first; the caller's lines follow, added as given.
        if (!appendLine(m_headerList, ("Accept-Language: " + headers.acceptLanguage).c_str()))
            return "out of memory";
        for (const auto& line : m_extraHeaders) {
            if (!appendLine(m_headerList, line.c_str()))
                return "out of memory";
        }
        curl_easy_setopt(e, CURLOPT_URL, url.c_str());
        // The restriction also covers redirects, so a Location header cannot switch to another
        // protocol.
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, 16L);
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, headers.acceptEncoding.c_str());
        curl_easy_setopt(e, CURLOPT_USERAGENT, headers.userAgent.c_str());
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, m_headerList.get());
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
        // Keeps libcurl from using signals for its time-outs, which a background thread needs.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // The configured time-out bounds connecting and, through checkIdleTransfers, quiet
        // transfers; a limit on the whole transfer applies only with a deadline.
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.timeout.count()));
        if (m_deadline)
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(m_deadline->count()));
        // Refuses at once what Content-Length announces over the cap; receive()
        // holds the cap for the rest (chunked and gzip-decoded bodies).
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_maxBytes));
        // Progress reports are off by default in libcurl; turning them on makes onTransferInfo
        // run.
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onTransferInfo);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
        // libcurl writes its error text into this buffer, which lives as long as the transfer and
        // its easy handle.
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, m_errorText);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onData);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        if (m_isPost) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_requestBody.size()));
            // libcurl does not copy POSTFIELDS, so m_requestBody must stay untouched while the
            // transfer runs.
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, m_requestBody.data());
        }
        if (m_kind == Kind::download) {
            std::string pattern = foundation::temporaryDownloadTemplate();
            // mkostemp replaces the template's trailing X characters in place, so pattern becomes
            // the file's path.
            int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (fd < 0) {
                // errno is saved before building the message can change it.
                const int error = errno;
                return "cannot create a temporary file in " + pattern.substr(0, pattern.find_last_of('/') + 1) + ": " +
                       std::strerror(error);
            }
            m_file = FileDescriptor(fd);
            m_temporaryPath = pattern;
        }
        return std::nullopt;
    }

    // Any byte moved either way counts as progress for the time-out.
    static int onTransferInfo(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
    {
        auto* self = static_cast<Transfer*>(user);
        // Any change in the running totals, in either direction, counts as activity.
        if (received != self->m_seenReceived || sent != self->m_seenSent) {
            self->m_seenReceived = received;
            self->m_seenSent = sent;
            self->m_lastActivity = Clock::now();
        }
        // Returning 0 lets the transfer go on.
        return 0;
    }

    static size_t onData(char* data, size_t, size_t size, void* user)
    {
        auto* self = static_cast<Transfer*>(user);
        // The second parameter of libcurl's write callback is always 1, so the third is the byte
        // count. Returning anything but that count makes libcurl end the transfer with a write
        // error.
        return self->receive(data, size) ? size : 0;
    }

    bool receive(const char* data, size_t size)
    {
        const size_t held = m_kind == Kind::validated ? m_body.size() : static_cast<size_t>(m_written);
        // Written as a subtraction so that held + size cannot overflow; because of this check,
        // held never exceeds the cap. Example: a cap of 100 with 90 held refuses a 20-byte piece.
        if (size > m_maxBytes - held) {
            m_localError = "the body is larger than " + std::to_string(m_maxBytes) + " bytes";
            return false;
        }
        if (m_kind == Kind::validated) {
            m_body.append(data, size);
            return true;
        }
        if (!foundation::writeAllTo(m_file.get(), data, size)) {
            m_localError = systemError("cannot write the temporary file");
            return false;
        }
        m_written += static_cast<int64_t>(size);
        if (m_progress) {
            curl_off_t expected = -1;
            // The announced length is -1 when unknown, which gives a fraction of 0.
            curl_easy_getinfo(m_easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            DownloadProgress progress{m_written, expected};
            // Each piece posts a copy of the figures to the main queue, and the post holds the
            // transfer until the handler has run.
            dispatch::mainQueue().async([self = shared_from_this(), progress] { self->m_progress(progress); });
        }
        return true;
    }

    // On the client's thread, once the transfer has left the multi handle.
    HttpResponse conclude(CURLcode code)
    {
        // Marked ended first, so suspend, resume and cancel commands still in the queue do
        // nothing.
        m_state = State::ended;
        HttpResponse response;
        long status = 0;
        curl_easy_getinfo(m_easy.get(), CURLINFO_RESPONSE_CODE, &status);
        response.statusCode = status;
        char* type = nullptr;
        if (curl_easy_getinfo(m_easy.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            response.contentType = type;

        // Cancellation wins over any code. A time-out comes next, then libcurl's other failures;
        // only a clean transfer yields a body.
        if (m_cancelled) {
            response.error = HttpError{HttpErrorKind::cancelled, "cancelled"};
        } else if (code == CURLE_OPERATION_TIMEDOUT) {
            // The time-out comes either from libcurl's own deadline, which fills the error buffer,
            // or from the idle check, which leaves it empty.
            response.error =
                HttpError{HttpErrorKind::timeout, m_errorText[0] ? m_errorText : "no progress within the time-out"};
        } else if (code != CURLE_OK) {
            // A refused write shows up as a libcurl write error; the local reason explains it
            // better, so it is taken first.
            std::string text = !m_localError.empty() ? m_localError
                               : m_errorText[0]      ? std::string(m_errorText)
                                                     : std::string(curl_easy_strerror(code));
            response.error = HttpError{HttpErrorKind::transport, text};
        } else if (m_kind == Kind::validated) {
            response.body = std::move(m_body);
            // A status outside 200 to 299 keeps the body but adds an error.
            if (status < 200 || status > 299)
                response.error = HttpError{HttpErrorKind::status, "status " + std::to_string(status)};
        } else {
            storeDownload(response);
        }
        // The temporary path is empty here if storeDownload moved the file; otherwise the file is
        // removed now.
        m_file.close();
        if (!m_temporaryPath.empty()) {
            ::unlink(m_temporaryPath.c_str());
            m_temporaryPath.clear();
        }
        return response;
    }

    void storeDownload(HttpResponse& response)
    {
        // A failed close marks the download as failed before anything is moved.
        if (!m_file.close()) {
            response.error = HttpError{HttpErrorKind::transport, systemError("cannot write the temporary file")};
            return;
        }
        std::string stored = m_temporaryPath;
        // Without a status (0), nothing is moved and the body is read from the temporary file.
        if (m_destination && response.statusCode > 0) {
            DownloadDestination destination = m_destination(m_temporaryPath, response.statusCode);
            if (auto error = moveToDestination(m_temporaryPath, destination)) {
                response.error = HttpError{HttpErrorKind::destination, *error};
                return;
            }
            m_temporaryPath.clear(); // moved away: nothing left to remove
            stored = destination.path;
        }
        // The file is read back under the same cap, so a download's response also carries its
        // bytes.
        auto bytes = foundation::readFile(stored, m_maxBytes);
        if (!bytes) {
            response.error = HttpError{HttpErrorKind::fileReadBack, "cannot read back " + stored};
            return;
        }
        response.body = std::move(*bytes);
    }

    std::shared_ptr<Engine> m_engine;
    Kind m_kind;
    CurlEasy m_easy;
    CurlSlist m_headerList;
    std::vector<std::string> m_extraHeaders;
    bool m_isPost = false;
    std::string m_requestBody;
    // Byte cap for the body or the downloaded file; the client sets it before prepare.
    size_t m_maxBytes = 0;
    std::optional<std::chrono::milliseconds> m_deadline;
    char m_errorText[CURL_ERROR_SIZE] = {};
    std::string m_localError;
    std::atomic<State> m_state{State::running};
    bool m_cancelled = false;
    // Start of the idle clock, moved on by onTransferInfo and by resume.
    Clock::time_point m_lastActivity = Clock::now();
    curl_off_t m_seenReceived = 0;
    curl_off_t m_seenSent = 0;

    std::string m_body;
    FileDescriptor m_file;
    std::string m_temporaryPath;
    int64_t m_written = 0;

    Completion m_completion;
    // Null means the main queue.
    dispatch::Queue* m_queue = nullptr;
    Destination m_destination;
    ProgressHandler m_progress;
};

HttpClient::Engine::Engine(HttpClientConfiguration configuration) : m_configuration(configuration)
{
    static std::once_flag once;
    // curl_global_init runs only once per process, however many clients are made.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_multi.reset(curl_multi_init());
    (void)defaultHeaders(); // built once, before any thread needs them
}

HttpClient::Engine::~Engine()
{
    stop();
}

void HttpClient::Engine::start()
{
    // The thread uses this Engine; stop joins the thread before the Engine can go.
    m_thread = std::thread([this] { run(); });
}

void HttpClient::Engine::stop()
{
    {
        std::lock_guard lock(m_mutex);
        // A second stop returns at once.
        if (m_stopped)
            return;
        m_stopped = true;
    }
    // Wakes curl_multi_poll so that run sees m_stopped without waiting out its time-out.
    curl_multi_wakeup(m_multi.get());
    if (m_thread.joinable())
        m_thread.join();
}

void HttpClient::Engine::post(std::function<void()> command)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return;
        m_commands.push_back(std::move(command));
    }
    // The wakeup lets run pick up the command at once instead of after its poll time-out.
    curl_multi_wakeup(m_multi.get());
}

std::shared_ptr<HttpClient::Engine::Transfer> HttpClient::Engine::add(std::shared_ptr<Transfer> transfer)
{
    post([this, transfer] {
        if (curl_multi_add_handle(m_multi.get(), transfer->m_easy.get()) != CURLM_OK) {
            transfer->m_localError = "cannot start the transfer";
            // A handle that libcurl refused is still entered in m_running, so finish finds it and
            // the caller gets the error.
            m_running.emplace(transfer->m_easy.get(), transfer);
            finish(transfer->m_easy.get(), CURLE_FAILED_INIT);
            return;
        }
        m_running.emplace(transfer->m_easy.get(), transfer);
    });
    return transfer;
}

void HttpClient::Engine::run()
{
    for (;;) {
        std::deque<std::function<void()>> commands;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                break;
            // Commands are taken out under the lock and run without it, so a command may post
            // further commands.
            commands.swap(m_commands);
        }
        for (auto& command : commands)
            command();
        commands.clear(); // the requests they hold may go before the wait below
        int active = 0;
        curl_multi_perform(m_multi.get(), &active);
        int left = 0;
        // Each DONE message ends one transfer; finish takes it off the multi handle.
        while (CURLMsg* message = curl_multi_info_read(m_multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE) {
                CURL* easy = message->easy_handle;
                CURLcode code = message->data.result;
                finish(easy, code);
            }
        }
        // The poll waits at most until the next transfer could go idle; post and stop wake it
        // earlier.
        curl_multi_poll(m_multi.get(), nullptr, 0, static_cast<int>(checkIdleTransfers().count()), nullptr);
    }
    // Transfers still running when the client stops end without any completion.
    for (auto& [easy, transfer] : m_running) {
        curl_multi_remove_handle(m_multi.get(), easy);
        transfer->m_state = State::ended;
    }
    m_running.clear();
}

std::chrono::milliseconds HttpClient::Engine::checkIdleTransfers()
{
    const auto now = Clock::now();
    const auto limit = m_configuration.timeout;
    std::chrono::milliseconds wait(1000);
    std::vector<CURL*> idle;
    for (const auto& [easy, transfer] : m_running) {
        // Suspended transfers are exempt from the time-out.
        if (transfer->m_state != State::running)
            continue;
        auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - transfer->m_lastActivity);
        if (quiet >= limit)
            idle.push_back(easy);
        else
            wait = std::min(wait, limit - quiet);
    }
    // Collected first, because finish erases from m_running, which the loop above iterates.
    for (CURL* easy : idle)
        finish(easy, CURLE_OPERATION_TIMEDOUT);
    // The wait passed to the poll is at least 1 ms.
    return std::max(wait, std::chrono::milliseconds(1));
}

void HttpClient::Engine::finish(CURL* easy, CURLcode code)
{
    auto found = m_running.find(easy);
    // An unknown handle, such as one for a cancel that arrives after the transfer ended, is
    // ignored.
    if (found == m_running.end())
        return;
    std::shared_ptr<Transfer> transfer = std::move(found->second);
    m_running.erase(found);
    // Taken off the multi handle before conclude; the easy handle itself stays valid for
    // conclude's getinfo calls.
    curl_multi_remove_handle(m_multi.get(), easy);
    HttpResponse response = transfer->conclude(code);
    dispatch::Queue& queue = transfer->m_queue ? *transfer->m_queue : dispatch::mainQueue();
    // The block keeps the request alive until its handler has run; then the
    // client lets it go.
    queue.async([transfer = std::move(transfer), response = std::move(response)]() mutable {
        // The completion is moved out and the block's hold on the transfer is dropped before the
        // handler runs.
        auto completion = std::move(transfer->m_completion);
        transfer.reset();
        if (completion)
            completion(response);
    });
}

HttpClient& HttpClient::shared()
{
    // Never destroyed: late answers may still reach it while statics go away.
    static auto* client = new HttpClient;
    return *client;
}

HttpClient::HttpClient(HttpClientConfiguration configuration) : m_engine(std::make_shared<Engine>(configuration))
{
    // The client's thread starts with the client.
    m_engine->start();
}

HttpClient::~HttpClient()
{
    // Stops and joins the thread; transfers that have not finished by then get no completion.
    m_engine->stop();
}

namespace {

void failAtOnce(HttpErrorKind kind, const std::string& text, const HttpClient::Completion& completion,
                dispatch::Queue* queue)
{
    // Without a completion, nothing is reported.
    if (!completion)
        return;
    HttpResponse response;
    // Even an immediate failure is reported asynchronously, never from inside the call.
    response.error = HttpError{kind, text};
    (queue ? *queue : dispatch::mainQueue()).async([completion, response] { completion(response); });
}

} // namespace

void HttpClient::get(const std::string& url, Completion completion, dispatch::Queue* queue, RequestLimits limits)
{
    validated(url, false, {}, {}, std::move(completion), queue, limits);
}

void HttpClient::post(const std::string& url, std::string body, std::vector<std::string> headerLines,
                      Completion completion, dispatch::Queue* queue)
{
    validated(url, true, std::move(body), std::move(headerLines), std::move(completion), queue, {});
}

void HttpClient::validated(const std::string& url, bool isPost, std::string body, std::vector<std::string> headerLines,
                           Completion completion, dispatch::Queue* queue, RequestLimits limits)
{
    if (!isHttpURL(url)) {
        failAtOnce(HttpErrorKind::invalidURL, "not an http(s) URL", completion, queue);
        return;
    }
    auto transfer = std::make_shared<Engine::Transfer>(m_engine, Engine::Transfer::Kind::validated);
    transfer->m_isPost = isPost;
    transfer->m_requestBody = std::move(body);
    transfer->m_extraHeaders = std::move(headerLines);
    transfer->m_completion = std::move(completion);
    transfer->m_queue = queue;
    // A per-request cap replaces the configured one.
    transfer->m_maxBytes = limits.maxBodyBytes.value_or(m_engine->configuration().maxBodyBytes);
    transfer->m_deadline = limits.deadline;
    // A transfer that cannot be prepared is never added; it is reported as a transport error.
    if (auto error = transfer->prepare(url)) {
        failAtOnce(HttpErrorKind::transport, *error, transfer->m_completion, queue);
        return;
    }
    m_engine->add(std::move(transfer));
}

std::weak_ptr<DownloadRequest> HttpClient::download(const std::string& url, Destination destination,
                                                    ProgressHandler progress, Completion answer)
{
    if (!isHttpURL(url)) {
        failAtOnce(HttpErrorKind::invalidURL, "not an http(s) URL", answer, nullptr);
        // An invalid URL gives an empty handle.
        return {};
    }
    auto transfer = std::make_shared<Engine::Transfer>(m_engine, Engine::Transfer::Kind::download);
    transfer->m_destination = std::move(destination);
    transfer->m_progress = std::move(progress);
    transfer->m_completion = std::move(answer);
    // Downloads use the configured download cap and take no per-request limits.
    transfer->m_maxBytes = m_engine->configuration().maxDownloadBytes;
    if (auto error = transfer->prepare(url)) {
        failAtOnce(HttpErrorKind::transport, *error, transfer->m_completion, nullptr);
        return {};
    }
    // The weak handle expires once nothing holds the transfer any longer, so callers must lock it
    // to suspend, resume or cancel.
    std::weak_ptr<DownloadRequest> handle = transfer;
    m_engine->add(std::move(transfer));
    return handle;
}

} // namespace veloran::net
