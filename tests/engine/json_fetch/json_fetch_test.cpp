#include "engine/store/json_fetch.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/queue.h"
#include "tests/support/fake_image_service.h"
#include "tests/support/temp_library.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using namespace veloran;
using namespace std::chrono_literals;
using test::FakeImageService;
using Fault = FakeImageService::Fault;

class JsonFetchTest : public ::testing::Test {
protected:
    struct Calls {
        std::vector<json::Value> values;
        bool offMain = false;
    };

    // Fetches the index and waits for the handler when a call is expected
    // (a large body may take a while under load), else until the service has
    // answered and any handler call has had time to arrive.
    Calls fetch(const std::string& address, bool callExpected, std::chrono::milliseconds wait = 2s)
    {
        auto calls = std::make_shared<Calls>();
        size_t before = service.requestCount(FakeImageService::kIndexPath);
        getJSON(address, [calls](const json::Value& v) {
            calls->offMain |= !dispatch::isMainThread();
            calls->values.push_back(v);
        });
        loop.runUntil(
            [&] {
                return !calls->values.empty() ||
                       (!callExpected && service.requestCount(FakeImageService::kIndexPath) > before);
            },
            callExpected ? 20s : wait);
        EXPECT_LE(service.requestCount(FakeImageService::kIndexPath), before + 1);
        loop.runUntil([] { return false; }, 200ms); // a second call would show now
        return *calls;
    }

    test::TempLibrary library;
    dispatch::ManualLoop loop;
    FakeImageService service;
};

TEST_F(JsonFetchTest, AnswersReachTheHandlerOnlyOnSuccess)
{
    struct Case {
        const char* name;
        std::optional<Fault> fault;
        std::string indexBody; // used when there is no fault
        std::string contentType;
        bool called;
        bool null;
        bool array;
        std::string date;
    };
    const Case cases[] = {
        {"object with a text date", std::nullopt, R"({"date":"2019-05-15 02:40:00"})", "application/json", true, false,
         false, "2019-05-15 02:40:00"},
        {"number date", std::nullopt, R"({"date":20190515})", "application/json", true, false, false, "20190515"},
        {"top-level array", std::nullopt, R"([{"date":"x"}])", "application/json", true, false, true, ""},
        {"odd content type", std::nullopt, R"({"date":"d"})", "application/octet-stream", true, false, false, "d"},
        {"no content type", Fault::respond(200, R"({"date":"d"})", ""), "", "", true, false, false, "d"},
        {"HTML page", Fault::respond(200, "<html><body>hi</body></html>", "text/html"), "", "", true, true, false, ""},
        {"status 204", Fault::respond(204, "", ""), "", "", true, true, false, ""},
        {"empty body", Fault::respond(200, "", "application/json"), "", "", true, true, false, ""},
        {"bare text", Fault::respond(200, R"("2019")", "application/json"), "", "", true, true, false, ""},
        {"status 404", Fault::respond(404, R"({"date":"d"})", "application/json"), "", "", false, true, false, ""},
        {"status 500", Fault::respond(500, "<html>oops</html>"), "", "", false, true, false, ""},
        {"dropped connection", Fault::drop(), "", "", false, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault) {
            service.setFault(FakeImageService::kIndexPath, *c.fault);
        } else {
            service.clearFault(FakeImageService::kIndexPath);
            service.setIndexBody(c.indexBody, c.contentType);
        }
        Calls calls = fetch(service.indexURL(), c.called);
        ASSERT_EQ(calls.values.size(), c.called ? 1u : 0u);
        EXPECT_FALSE(calls.offMain);
        if (!c.called)
            continue;
        const json::Value& v = calls.values[0];
        EXPECT_EQ(v.isNull(), c.null);
        EXPECT_EQ(v.isArray(), c.array);
        EXPECT_EQ(v["date"].text(), c.date);
    }
}

TEST_F(JsonFetchTest, NothingIsCalledWithoutAServerOrAURL)
{
    std::string nothingListening;
    {
        FakeImageService gone;
        nothingListening = gone.indexURL();
    }
    EXPECT_TRUE(fetch(nothingListening, false, 300ms).values.empty());

    for (const char* address : {"", "no url at all", "http://bad host/latest.json", "file:///etc/passwd"}) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(fetch(address, false, 0ms).values.empty());
    }
    EXPECT_EQ(service.requestCount(FakeImageService::kIndexPath), 0u);
}

TEST_F(JsonFetchTest, TwoCallsAreTwoRequestsWithTheirOwnHandlers)
{
    int first = 0, second = 0;
    getJSON(service.indexURL(), [&](const json::Value& v) { first += v["date"].text() == "2019-05-15 02:40:00"; });
    getJSON(service.indexURL(), [&](const json::Value& v) { second += v["date"].text() == "2019-05-15 02:40:00"; });
    ASSERT_TRUE(loop.runUntil([&] { return first + second == 2; }));
    loop.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(service.requestCount(FakeImageService::kIndexPath), 2u);
}

TEST_F(JsonFetchTest, AnIndexOverTheCapReachesNoHandler)
{
    const size_t cap = *kJSONFetchLimits.maxBodyBytes;
    // A valid document of exactly `size` bytes.
    auto document = [](size_t size) {
        const std::string head = R"({"date":"2019-05-15 02:40:00","pad":")", tail = R"("})";
        return head + std::string(size - head.size() - tail.size(), 'x') + tail;
    };
    for (size_t size : {cap, cap + 1, 2 * cap}) {
        SCOPED_TRACE(size);
        service.setIndexBody(document(size));
        EXPECT_EQ(fetch(service.indexURL(), size <= cap).values.size(), size <= cap ? 1u : 0u);
    }
    service.setFault(FakeImageService::kIndexPath, Fault::endless());
    EXPECT_TRUE(fetch(service.indexURL(), false).values.empty());
    EXPECT_TRUE(loop.runUntil([&] { return service.answersInProgress() == 0; })) << "the connection stays open";
}

TEST_F(JsonFetchTest, ADrippingIndexEndsAtTheDeadline)
{
    // One byte every 20 ms: the whole index would take 20 s.
    service.setIndexBody(std::string(1000, ' ') + R"({"date":"2019-05-15 02:40:00"})");
    service.setFault(FakeImageService::kIndexPath, Fault::slow(1, 20ms));
    net::RequestLimits limits = kJSONFetchLimits;
    limits.deadline = 300ms;
    auto calls = std::make_shared<int>(0);
    getJSON(
        service.indexURL(), [calls](const json::Value&) { ++*calls; }, limits);
    ASSERT_TRUE(loop.runUntil([&] { return service.answersInProgress() == 1; }));
    EXPECT_TRUE(loop.runUntil([&] { return service.answersInProgress() == 0; }, 10s)) << "the connection stays open";
    loop.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(*calls, 0);
}

} // namespace
