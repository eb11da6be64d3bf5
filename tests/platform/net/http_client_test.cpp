/*
 * Drives HttpClient against an in-process FakeImageService and checks plain gets, downloads to a
 * file, default headers, size caps, time-outs, deadlines, and suspend, resume and cancel. Faults
 * set on a service path (respond, drop, stall, slow, chunked, endless, gzipped) shape each answer.
 * The fixture points TMPDIR at a folder inside the test library so each test can check that
 * temporary download files are gone. A ManualLoop runs the main queue. The get and download
 * helpers record answers, progress and destination calls in shared structures, and the tests
 * inspect those once the loop has delivered them.
 */
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/files.h"
#include "platform/net/http_client.h"
#include "tests/support/fake_image_service.h"
#include "tests/support/temp_library.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <sys/utsname.h>

namespace {

using namespace veloran;
using namespace std::chrono_literals;
using net::DownloadDestination;
using net::DownloadProgress;
using net::DownloadRequest;
using net::HttpClient;
using net::HttpErrorKind;
using net::HttpResponse;
using test::FakeImageService;
using Fault = FakeImageService::Fault;

// Body of the update page, set in SetUp. Downloads are compared with it, and progress fractions
// are taken against its 100000 bytes, e.g. 40000 written gives 0.4.
const std::string kPage(100000, 'p');

// An answer against a size cap, and whether it passes.
struct CapCase {
    const char* name;
    Fault fault;
    // True means the answer succeeds and the file holds the body. False means a transport error,
    // no destination call and no file.
    bool succeeds;
};

// What one download reported, as seen from the main queue.
struct DownloadRun {
    // Appended on the main queue in arrival order. written() reads the last entry.
    std::vector<DownloadProgress> progress;
    std::vector<HttpResponse> answers;
    // Weak, so tests can see when the client has let go of the request. It is filled from
    // download()'s return value before the loop delivers anything.
    std::weak_ptr<DownloadRequest> request;
    // Captured when the answer arrives, to tell whether the client had already released the
    // request by then.
    bool expiredInAnswer = false;
    // Atomic because the destination callback runs on the client's thread, not the main queue.
    std::atomic<int> destinationCalls{0};
    std::atomic<bool> destinationOnMain{false};
    std::atomic<bool> temporaryFileThere{false};

    // Zero until the first progress report arrives, then the completed count of the latest one.
    int64_t written() const { return progress.empty() ? 0 : progress.back().completedUnitCount; }
};

class HttpClientTest : public ::testing::Test {
protected:
    // TMPDIR is set before any request is made, so temporary download files are created where
    // temporaryFolderEmpty looks.
    void SetUp() override
    {
        m_temporary = library.root() + "/tmp";
        std::filesystem::create_directories(m_temporary);
        ::setenv("TMPDIR", m_temporary.c_str(), 1);
        service.setUpdatePage(kPage);
    }
    // Unset so the variable does not carry over into later tests.
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // Starts client.get and runs the main loop until the answer lands. It checks that the callback
    // ran on the main thread exactly when no queue was given. If the wait fails it returns a
    // default HttpResponse, and the failed EXPECT is already recorded.
    HttpResponse get(HttpClient& client, const std::string& url, dispatch::Queue* queue = nullptr,
                     net::RequestLimits limits = {})
    {
        // The callback may run on another queue's thread, so every access to the fields goes
        // through the mutex.
        struct Result {
            std::mutex mutex;
            std::optional<HttpResponse> response;
            bool onMain = false;
        };
        // Shared: an answer that comes after a failed wait finds it still there.
        auto result = std::make_shared<Result>();
        client.get(
            url,
            [result](const HttpResponse& r) {
                std::lock_guard lock(result->mutex);
                result->onMain = dispatch::isMainThread();
                result->response = r;
            },
            queue, limits);
        EXPECT_TRUE(loop.runUntil([&] {
            std::lock_guard lock(result->mutex);
            return result->response.has_value();
        }));
        std::lock_guard lock(result->mutex);
        EXPECT_EQ(result->onMain, queue == nullptr);
        return result->response.value_or(HttpResponse{});
    }

    // The destination callback records how often it ran, on which thread, and whether the
    // temporary file existed at that moment, then returns the fixed destination. The progress and
    // answer callbacks must run on the main thread.
    std::shared_ptr<DownloadRun> download(HttpClient& client, const std::string& url, DownloadDestination destination)
    {
        auto run = std::make_shared<DownloadRun>();
        run->request = client.download(
            url,
            [run, destination](const std::string& temporaryPath, long) {
                run->destinationCalls++;
                run->destinationOnMain = dispatch::isMainThread();
                run->temporaryFileThere = foundation::fileExists(temporaryPath);
                return destination;
            },
            [run](const DownloadProgress& p) {
                EXPECT_TRUE(dispatch::isMainThread());
                run->progress.push_back(p);
            },
            [run](const HttpResponse& r) {
                EXPECT_TRUE(dispatch::isMainThread());
                // The answer arrives through the loop, after run->request has been assigned, so
                // this reads a filled weak pointer.
                run->expiredInAnswer = run->request.expired();
                run->answers.push_back(r);
            });
        return run;
    }

    bool waitForAnswer(const DownloadRun& run)
    {
        return loop.runUntil([&] { return !run.answers.empty(); });
    }
    // The predicate is never true, so the loop simply runs for d and delivers whatever is queued.
    void idle(std::chrono::milliseconds d)
    {
        loop.runUntil([] { return false; }, d);
    }

    // Temporary download files are gone once their requests have ended.
    bool temporaryFolderEmpty() const { return std::filesystem::is_empty(m_temporary); }

    test::TempLibrary library;
    dispatch::ManualLoop loop;
    FakeImageService service;
    std::string m_temporary;
};

// Builds a bundle with an Info.plist and makes it the main bundle, then sets locale variables. It
// sends one get and one download, and checks that both requests carry the same three headers.
TEST_F(HttpClientTest, DefaultHeadersOnEveryRequest)
{
    std::string bundle = library.root() + "/Veloran.app";
    ASSERT_TRUE(foundation::createDirectory(bundle + "/Contents"));
    ASSERT_TRUE(
        foundation::writeFileAtomically(bundle + "/Contents/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>Com.Pondrake.Tessmor</string>
<key>CFBundleExecutable</key><string>Veloran</string>
<key>CFBundleShortVersionString</key><string>1.0</string>
<key>CFBundleVersion</key><string>1</string>
</dict></plist>)"));
    // Must happen before the requests so the User-Agent is built from this bundle's keys.
    foundation::Bundle::setMainForTesting(bundle);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    ::setenv("LANGUAGE", "de_DE:fr:en_GB.UTF-8:es:it:pt_BR:nl", 1);

    EXPECT_TRUE(get(HttpClient::shared(), service.indexURL()).succeeded());
    auto run = download(HttpClient::shared(), service.tileBase() + FakeImageService::tilePath("20190515024000", 0, 0),
                        {library.path("PicRE/0.png"), true, true});
    ASSERT_TRUE(waitForAnswer(*run));

    utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    // The agent is name/version, then identifier, build number and system name, then an OS
    // release. Only the release is variable, so it is checked separately as a version.
    const std::string agentStart = std::string("Veloran/1.0 (Com.Pondrake.Tessmor; build:1; ") + names.sysname + " ";
    const std::string agentEnd = std::string(") libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
    // major.minor.patch: three dot-separated runs of digits.
    auto isVersion = [](const std::string& v) {
        int runs = 0;
        bool inDigits = false;
        for (char ch : v) {
            if (std::isdigit(static_cast<unsigned char>(ch))) {
                runs += !inDigits;
                inDigits = true;
            } else if (ch == '.' && inDigits) {
                inDigits = false;
            } else {
                return false;
            }
        }
        return runs == 3 && inDigits;
    };
    auto requests = service.requests(FakeImageService::kIndexPath);
    auto tiles = service.requests(FakeImageService::tilePath("20190515024000", 0, 0));
    requests.insert(requests.end(), tiles.begin(), tiles.end());
    // Exactly two means one index request and one tile request reached the service.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Accept-Encoding"), "gzip;q=1.0, compress;q=0.5");
        EXPECT_EQ(request.header("Accept-Language"),
                  "de-DE;q=1.0, fr;q=0.9, en-GB;q=0.8, es;q=0.7, it;q=0.6, pt-BR;q=0.5");
        const std::string userAgent = request.header("User-Agent");
        // Keeps the middle part non-empty and the substr arithmetic from underflowing.
        ASSERT_GT(userAgent.size(), agentStart.size() + agentEnd.size()) << userAgent;
        EXPECT_EQ(userAgent.substr(0, agentStart.size()), agentStart);
        EXPECT_EQ(userAgent.substr(userAgent.size() - agentEnd.size()), agentEnd);
        EXPECT_TRUE(
            isVersion(userAgent.substr(agentStart.size(), userAgent.size() - agentStart.size() - agentEnd.size())))
            << userAgent;
    }
}

// Any 2xx status succeeds whatever its content type, including 204 with no body and 299. A 304,
// 404 or 500 gives a status error that still carries its code and body. A dropped connection gives
// a transport error, and its body is not compared.
TEST_F(HttpClientTest, ValidatedGetOutcomes)
{
    const std::string json = R"({"date":"2019-05-15 02:40:00"})";
    struct Case {
        const char* name;
        std::optional<Fault> fault;
        std::optional<HttpErrorKind> error;
        long status;
        std::string body;
    };
    const Case cases[] = {
        {"normal (the service gzips JSON)", std::nullopt, std::nullopt, 200, json},
        {"HTML page", Fault::respond(200, "<html>x</html>", "text/html"), std::nullopt, 200, "<html>x</html>"},
        {"no content", Fault::respond(204, "", ""), std::nullopt, 204, ""},
        {"no content type", Fault::respond(200, "{}", ""), std::nullopt, 200, "{}"},
        {"odd content type", Fault::respond(299, "{}", "application/x-odd"), std::nullopt, 299, "{}"},
        {"not found", Fault::respond(404, "<html>gone</html>"), HttpErrorKind::status, 404, "<html>gone</html>"},
        {"server error", Fault::respond(500, json, "application/json"), HttpErrorKind::status, 500, json},
        {"not modified", Fault::respond(304, "", ""), HttpErrorKind::status, 304, ""},
        {"dropped connection", Fault::drop(), HttpErrorKind::transport, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets or clears the fault, so a fault from one case cannot reach the normal
        // case.
        if (c.fault)
            service.setFault(FakeImageService::kIndexPath, *c.fault);
        else
            service.clearFault(FakeImageService::kIndexPath);
        HttpResponse r = get(HttpClient::shared(), service.indexURL());
        ASSERT_EQ(r.error.has_value(), c.error.has_value()) << (r.error ? r.error->message : "");
        if (c.error) {
            EXPECT_EQ(r.error->kind, *c.error);
        }
        EXPECT_EQ(r.statusCode, c.status);
        // An empty optional differs from transport too, so successful cases also have their bodies
        // compared.
        if (c.error != HttpErrorKind::transport) {
            EXPECT_EQ(r.body, c.body);
        }
    }

    // An empty string, text that is not a URL, a host with a space, an ftp scheme and a bare path
    // each give invalidURL.
    for (const char* address : {"", "not a url", "http://exa mple.com/", "ftp://127.0.0.1/latest.json", "/img/x"}) {
        SCOPED_TRACE(address);
        HttpResponse r = get(HttpClient::shared(), address);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->kind, HttpErrorKind::invalidURL);
    }

    std::string nothingListening;
    {
        // The service lives only in this scope, so its URL refers to a port with no listener once
        // it is destroyed.
        FakeImageService gone;
        nothingListening = gone.indexURL();
    }
    HttpResponse r = get(HttpClient::shared(), nothingListening);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, HttpErrorKind::transport);

    service.clearFault(FakeImageService::kIndexPath);
    // With a queue given, the helper expects the answer off the main thread.
    auto serial = dispatch::makeSerialQueue();
    EXPECT_TRUE(get(HttpClient::shared(), service.indexURL(), serial.get()).succeeded())
        << "answered off the main queue";
}

TEST_F(HttpClientTest, StalledBodyTimesOut)
{
    // The configuration holds a 300 ms time-out. Stall(n) sends n bytes and then nothing more,
    // first with 0 bytes and then with 5000.
    HttpClient client(net::HttpClientConfiguration{300ms});
    for (size_t before : {size_t{0}, size_t{5000}}) {
        SCOPED_TRACE(before);
        service.setFault(FakeImageService::kUpdatePagePath, Fault::stall(before));
        HttpResponse r = get(client, service.updatePageURL());
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->kind, HttpErrorKind::timeout);

        auto run = download(client, service.updatePageURL(), {library.path("page"), true, true});
        ASSERT_TRUE(waitForAnswer(*run));
        ASSERT_TRUE(run->answers[0].error);
        EXPECT_EQ(run->answers[0].error->kind, HttpErrorKind::timeout);
        EXPECT_EQ(run->destinationCalls, 0);
        // Progress reports what arrived before the stall: 0 in the first round, 5000 in the
        // second.
        EXPECT_EQ(run->written(), static_cast<int64_t>(before));
    }
    EXPECT_FALSE(foundation::fileExists(library.path("page")));
    EXPECT_TRUE(temporaryFolderEmpty());
}

TEST_F(HttpClientTest, DownloadReportsProgressAndStoresTheBody)
{
    // 4000 bytes every 5 ms splits the 100000-byte page into 25 pieces, so at least 10 reports
    // leaves room for pieces that arrive together.
    service.setFault(FakeImageService::kUpdatePagePath, Fault::slow(4000, 5ms));
    auto run = download(HttpClient::shared(), service.updatePageURL(), {library.path("a/b/page.html"), true, true});
    // Checked before the loop runs, while the transfer is still under way.
    EXPECT_FALSE(run->request.expired()) << "the client holds the request while it runs";
    ASSERT_TRUE(waitForAnswer(*run));

    ASSERT_EQ(run->answers.size(), 1u);
    const HttpResponse& answer = run->answers[0];
    ASSERT_TRUE(answer.succeeded()) << answer.error->message;
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_EQ(answer.body, kPage);
    EXPECT_EQ(foundation::readFile(library.path("a/b/page.html")), kPage);

    EXPECT_EQ(run->destinationCalls, 1);
    EXPECT_FALSE(run->destinationOnMain) << "the destination runs on the client's thread";
    // The body is already in the temporary file when the destination is asked for, and is moved
    // from there afterwards.
    EXPECT_TRUE(run->temporaryFileThere);

    ASSERT_GE(run->progress.size(), 10u) << "one report per piece written";
    int64_t previous = 0;
    for (const auto& p : run->progress) {
        EXPECT_EQ(p.totalUnitCount, static_cast<int64_t>(kPage.size()));
        EXPECT_GT(p.completedUnitCount, previous);
        // Each fraction is completed over total, e.g. 8000 of 100000 gives 0.08.
        EXPECT_DOUBLE_EQ(p.fractionCompleted(), static_cast<double>(p.completedUnitCount) / kPage.size());
        previous = p.completedUnitCount;
    }
    EXPECT_DOUBLE_EQ(run->progress.back().fractionCompleted(), 1.0);

    // The release may happen before the answer or just after it, but it must have happened by now.
    EXPECT_TRUE(run->expiredInAnswer || run->request.expired());
    EXPECT_TRUE(run->request.expired()) << "let go once answered";
    EXPECT_TRUE(temporaryFolderEmpty());
}

// Unlike get, a download treats any status as a body to store. The 404 and 500 answers succeed
// with their status, and 204 leaves an empty file.
TEST_F(HttpClientTest, DownloadStoresAnyStatusByteForByte)
{
    const std::string stamp = "20190515024000";
    struct Case {
        int column, row;
        std::optional<Fault> fault;
        long status;
        std::string body;
    };
    const Case cases[] = {
        {0, 0, std::nullopt, 200, FakeImageService::tilePNG(0, 0)},
        {3, 5, std::nullopt, 200, FakeImageService::tilePNG(3, 5)},
        {1, 0, Fault::respond(404, "<html>Not Found</html>"), 404, "<html>Not Found</html>"},
        {1, 1, Fault::respond(204, "", ""), 204, ""},
        {1, 2, Fault::respond(500, "", "text/plain"), 500, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        std::string path = FakeImageService::tilePath(stamp, c.column, c.row);
        if (c.fault)
            service.setFault(path, *c.fault);
        // The counter gives each case its own file name.
        std::string file = library.path("PicRE/" + std::to_string(n++) + ".png");
        auto run = download(HttpClient::shared(), service.tileBase() + path, {file, true, true});
        ASSERT_TRUE(waitForAnswer(*run));
        ASSERT_TRUE(run->answers[0].succeeded()) << run->answers[0].error->message;
        EXPECT_EQ(run->answers[0].statusCode, c.status);
        EXPECT_EQ(run->answers[0].body, c.body);
        EXPECT_EQ(foundation::readFile(file), c.body);
    }
}

// The destination is {path, createDirectories, removePrevious}. An existing file is replaced only
// with removePrevious, and a missing parent folder is made only with createDirectories. Otherwise
// the answer is a destination error that leaves any old file as it was. Each case uses its own
// folder.
TEST_F(HttpClientTest, DestinationOptions)
{
    struct Case {
        const char* name;
        bool existing;
        bool parentExists;
        bool createDirectories;
        bool removePrevious;
        bool succeeds;
    };
    const Case cases[] = {
        {"existing file removed", true, true, false, true, true},
        {"existing file kept", true, true, true, false, false},
        {"missing folders created", false, false, true, false, true},
        {"missing folders not created", false, false, false, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = library.path("case" + std::to_string(n++));
        std::string file = folder + "/sub/page.html";
        if (c.parentExists) {
            ASSERT_TRUE(foundation::createDirectory(folder + "/sub"));
        }
        if (c.existing) {
            ASSERT_TRUE(foundation::writeFileAtomically(file, "old"));
        }
        auto run =
            download(HttpClient::shared(), service.updatePageURL(), {file, c.createDirectories, c.removePrevious});
        ASSERT_TRUE(waitForAnswer(*run));
        const HttpResponse& answer = run->answers[0];
        EXPECT_EQ(answer.succeeded(), c.succeeds);
        if (c.succeeds) {
            EXPECT_EQ(foundation::readFile(file), kPage);
        } else {
            ASSERT_TRUE(answer.error);
            EXPECT_EQ(answer.error->kind, HttpErrorKind::destination);
            // readFile gives nullopt when the file does not exist.
            EXPECT_EQ(foundation::readFile(file), c.existing ? std::optional<std::string>("old") : std::nullopt);
        }
        EXPECT_TRUE(temporaryFolderEmpty());
    }
}

TEST_F(HttpClientTest, SuspendStopsTheTransferUntilResume)
{
    // 2000 bytes every 10 ms spreads the page over 50 pieces, about half a second.
    service.setFault(FakeImageService::kUpdatePagePath, Fault::slow(2000, 10ms));
    auto run = download(HttpClient::shared(), service.updatePageURL(), {library.path("page"), true, true});
    ASSERT_TRUE(loop.runUntil([&] { return run->written() >= 10000; }));
    run->request.lock()->suspend();
    idle(200ms); // reports already on their way arrive
    const int64_t atSuspend = run->written();
    // 700 ms is longer than the roughly 400 ms the remaining pieces would need, so a suspend that
    // did not hold would let the whole body arrive here.
    idle(700ms);
    EXPECT_EQ(run->written(), atSuspend) << "nothing arrives while suspended";
    EXPECT_LT(atSuspend, static_cast<int64_t>(kPage.size()));
    EXPECT_TRUE(run->answers.empty());

    run->request.lock()->resume();
    ASSERT_TRUE(waitForAnswer(*run));
    ASSERT_TRUE(run->answers[0].succeeded());
    EXPECT_EQ(run->answers[0].body, kPage);
    EXPECT_EQ(run->written(), static_cast<int64_t>(kPage.size()));
    // One request at the service shows the transfer went on over the same request instead of being
    // sent again.
    EXPECT_EQ(service.requestCount(FakeImageService::kUpdatePagePath), 1u) << "resumed, not started again";
}

// Run once cancelling a running transfer and once cancelling a suspended one. Each stops after
// 3000 stalled bytes.
TEST_F(HttpClientTest, CancelEndsWithACancelledFailureOnce)
{
    for (bool suspendFirst : {false, true}) {
        SCOPED_TRACE(suspendFirst);
        service.setFault(FakeImageService::kUpdatePagePath, Fault::stall(3000));
        // The service count grows across both rounds, so each round compares against its own
        // starting value.
        size_t before = service.requestCount(FakeImageService::kUpdatePagePath);
        auto run = download(HttpClient::shared(), service.updatePageURL(), {library.path("page"), true, true});
        ASSERT_TRUE(loop.runUntil([&] { return run->written() == 3000; }));
        // The strong pointer keeps the request alive after its answer, so the calls below reach an
        // ended request.
        std::shared_ptr<DownloadRequest> kept = run->request.lock();
        ASSERT_TRUE(kept);
        if (suspendFirst)
            kept->suspend();
        kept->cancel();
        ASSERT_TRUE(waitForAnswer(*run));
        ASSERT_TRUE(run->answers[0].error);
        EXPECT_EQ(run->answers[0].error->kind, HttpErrorKind::cancelled);
        EXPECT_EQ(run->destinationCalls, 0);

        // An ended request never runs again, whatever it is asked.
        kept->resume();
        kept->cancel();
        kept->suspend();
        kept->resume();
        idle(300ms);
        EXPECT_EQ(run->answers.size(), 1u);
        // The later resume calls start no new request at the service.
        EXPECT_EQ(service.requestCount(FakeImageService::kUpdatePagePath), before + 1);
        kept.reset();
        // With the test's pointer gone the request is freed, so the client holds no reference to
        // it.
        EXPECT_TRUE(run->request.expired());
    }
    EXPECT_FALSE(foundation::fileExists(library.path("page")));
    EXPECT_TRUE(temporaryFolderEmpty());
}

TEST_F(HttpClientTest, DownloadTransportFailures)
{
    std::string nothingListening;
    {
        // Destroyed at the end of this scope, leaving a URL with no listener behind it.
        FakeImageService gone;
        nothingListening = gone.updatePageURL();
    }
    service.setFault(FakeImageService::kUpdatePagePath, Fault::drop());
    for (const std::string& url : {service.updatePageURL(), nothingListening}) {
        SCOPED_TRACE(url);
        auto run = download(HttpClient::shared(), url, {library.path("page"), true, true});
        ASSERT_TRUE(waitForAnswer(*run));
        ASSERT_TRUE(run->answers[0].error);
        EXPECT_EQ(run->answers[0].error->kind, HttpErrorKind::transport);
        EXPECT_EQ(run->destinationCalls, 0);
    }
    auto invalid = download(HttpClient::shared(), "no url", {library.path("page"), true, true});
    // Checked before the loop runs: the client never holds a request for an unusable URL, yet the
    // answer is still delivered through the loop.
    EXPECT_TRUE(invalid->request.expired());
    ASSERT_TRUE(waitForAnswer(*invalid));
    EXPECT_EQ(invalid->answers[0].error->kind, HttpErrorKind::invalidURL);
    EXPECT_TRUE(temporaryFolderEmpty());
}

TEST_F(HttpClientTest, DownloadsStopWhenTheFileWouldPassTheCap)
{
    // 64 KiB, counted in decoded bytes rather than bytes on the wire.
    constexpr size_t cap = 64 * 1024;
    net::HttpClientConfiguration configuration;
    configuration.maxDownloadBytes = cap;
    HttpClient client(configuration);
    // 512 KiB of zeros compresses below the cap, so only the size after decoding can pass it.
    const Fault gzipped = Fault::gzipped(std::string(8 * cap, '\0'));
    ASSERT_LT(gzipped.body.size(), cap) << "the bytes on the wire stay under the cap";
    const CapCase cases[] = {
        {"exactly the cap", Fault::respond(200, std::string(cap, 'x'), "image/png"), true},
        {"over the cap, with Content-Length", Fault::respond(200, std::string(cap + 1, 'x'), "image/png"), false},
        {"over the cap, chunked", Fault::chunked(std::string(3 * cap, 'x')), false},
        {"chunked without end", Fault::endless(), false},
        {"gzip decoding past the cap", gzipped, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uses its own tile row, so every fault sits on a separate path.
        const std::string path = FakeImageService::tilePath("20190515024000", 0, n);
        service.setFault(path, c.fault);
        const std::string file = library.path("PicRE/" + std::to_string(n++) + ".png");
        auto run = download(client, service.tileBase() + path, {file, true, true});
        ASSERT_TRUE(waitForAnswer(*run));
        for (const auto& p : run->progress)
            EXPECT_LE(p.completedUnitCount, static_cast<int64_t>(cap)) << "written past the cap";
        if (c.succeeds) {
            ASSERT_TRUE(run->answers[0].succeeded()) << run->answers[0].error->message;
            EXPECT_EQ(foundation::readFile(file), std::string(cap, 'x'));
            continue;
        }
        ASSERT_TRUE(run->answers[0].error);
        EXPECT_EQ(run->answers[0].error->kind, HttpErrorKind::transport);
        EXPECT_EQ(run->destinationCalls, 0);
        EXPECT_FALSE(foundation::fileExists(file));
        EXPECT_TRUE(temporaryFolderEmpty());
    }
}

// An endless answer finishes only because the shared client has a size cap. Afterwards the service
// must see the connection closed.
TEST_F(HttpClientTest, TheSharedClientCapsDownloads)
{
    const std::string path = FakeImageService::tilePath("20190515024000", 0, 0);
    service.setFault(path, Fault::endless());
    auto run = download(HttpClient::shared(), service.tileBase() + path, {library.path("PicRE/0.png"), true, true});
    ASSERT_TRUE(waitForAnswer(*run)) << "an endless tile answer never ends the request";
    ASSERT_TRUE(run->answers[0].error);
    EXPECT_EQ(run->answers[0].error->kind, HttpErrorKind::transport);
    // Compared with the maxDownloadBytes of a default-constructed configuration.
    EXPECT_LE(run->written(), static_cast<int64_t>(net::HttpClientConfiguration{}.maxDownloadBytes));
    EXPECT_TRUE(loop.runUntil([&] { return service.answersInProgress() == 0; })) << "the connection stays open";
    EXPECT_TRUE(temporaryFolderEmpty());
}

// The destination callback runs on the client's thread, so the mutex guards the name it stores. No
// progress callback is given.
TEST_F(HttpClientTest, DownloadBodiesAreNamedAfterTheirProcess)
{
    std::string temporaryName;
    std::mutex mutex;
    auto run = std::make_shared<DownloadRun>();
    HttpClient::shared().download(
        service.updatePageURL(),
        [&](const std::string& temporaryPath, long) {
            std::lock_guard lock(mutex);
            temporaryName = std::filesystem::path(temporaryPath).filename().string();
            return DownloadDestination{library.path("page"), true, true};
        },
        {}, [run](const HttpResponse& r) { run->answers.push_back(r); });
    ASSERT_TRUE(waitForAnswer(*run));
    std::lock_guard lock(mutex);
    // The expected name is a fixed prefix plus the process id and a dash, followed by exactly six
    // more characters.
    const std::string prefix = "veloran-download-" + std::to_string(::getpid()) + "-";
    // rfind at position 0 returns 0 only when the name starts with the prefix.
    EXPECT_EQ(temporaryName.rfind(prefix, 0), 0u) << temporaryName;
    EXPECT_EQ(temporaryName.size(), prefix.size() + 6) << temporaryName;
}

// RequestLimits holds a byte cap and a deadline. A failure is a transport error with an empty
// body, and the service must see the connection closed.
TEST_F(HttpClientTest, PerRequestCapOfAValidatedBody)
{
    constexpr size_t cap = 64 * 1024;
    const CapCase cases[] = {
        {"exactly the cap", Fault::respond(200, std::string(cap, 'x'), "application/json"), true},
        {"over the cap, with Content-Length", Fault::respond(200, std::string(cap + 1, 'x'), "application/json"),
         false},
        {"chunked without end", Fault::endless(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.setFault(FakeImageService::kIndexPath, c.fault);
        HttpResponse result = get(HttpClient::shared(), service.indexURL(), nullptr, net::RequestLimits{cap, {}});
        if (c.succeeds) {
            ASSERT_TRUE(result.succeeded()) << result.error->message;
            EXPECT_EQ(result.body.size(), cap);
            continue;
        }
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->kind, HttpErrorKind::transport);
        EXPECT_TRUE(result.body.empty());
        EXPECT_TRUE(loop.runUntil([&] { return service.answersInProgress() == 0; })) << "the connection stays open";
    }
    // Without limits of its own a request keeps the client's cap.
    service.setFault(FakeImageService::kIndexPath, Fault::respond(200, std::string(cap + 1, 'x'), "application/json"));
    // The client's own cap is larger than cap + 1, so the same 65537-byte body passes.
    EXPECT_TRUE(get(HttpClient::shared(), service.indexURL()).succeeded());
}

TEST_F(HttpClientTest, DeadlineEndsADrippingAnswer)
{
    // One byte every 20 ms: the idle time-out never fires, and the body would
    // take 20 s.
    service.setIndexBody(std::string(1000, ' ') + "{}");
    service.setFault(FakeImageService::kIndexPath, Fault::slow(1, 20ms));
    const auto start = std::chrono::steady_clock::now();
    // The limits give no byte cap and a 300 ms deadline.
    HttpResponse result = get(HttpClient::shared(), service.indexURL(), nullptr, net::RequestLimits{{}, 300ms});
    // libcurl times in whole milliseconds: it may end up to one early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 299ms) << "failed before its deadline";
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, HttpErrorKind::timeout);
    // The longer wait covers the service noticing the closed connection while it is between drips.
    EXPECT_TRUE(loop.runUntil([&] { return service.answersInProgress() == 0; }, 10s)) << "the connection stays open";

    // Without a deadline a drip that takes longer runs to its end.
    service.setIndexBody("{\"date\":\"2019\"}");
    service.setFault(FakeImageService::kIndexPath, Fault::slow(1, 40ms));
    EXPECT_TRUE(get(HttpClient::shared(), service.indexURL()).succeeded());
}

} // namespace
