/*
 * Sends analytics events over real HTTP to a fake server on this machine, then counts and reads
 * the requests that arrive. A test hands an event to an Analytics, which passes it to the
 * transport under test; the request ends in the background, so the tests wait on the server or on
 * the transport's count before checking anything. Where there is a server it is declared before
 * the transport, so it is still there while the transport is destroyed.
 */
#include "Tarveldrive/Desktop/Analytics/HttpAnalyticsTransport.h"
#include "Tarveldrive/Model/Analytics/Analytics.h"

#include "fakes/FakeServer.h"
#include "support/Eventually.h"
#include "support/TempHome.h"
#include "support/LoopbackPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace tarvel::app {
namespace {

// Defaults of their own for each use, removed with the test's temporary folders.
Defaults scratchDefaults() {
    // Static, because the folder must still exist after this function has returned its Defaults.
    static testing::TempDir dir("td-analytics-defaults");
    return Defaults(dir.path());
}
using nlohmann::json;
using testing::FakeServer;

// The path added here must match the route that CaptureServer answers, and `base` must come
// without a trailing slash.
AnalyticsConfig configFor(const std::string& base) {
    AnalyticsConfig c;
    c.key = "phc_test";
    c.endpoint = base + "/capture/";
    c.distinctId = std::string(64, 'b');
    c.appVersion = "0.1.0";
    c.build = "1";
    return c;
}

// The theme the events carry.
struct SystemTheme final : Analytics::Program {
    std::string theme() override { return "system"; }
};
// At namespace scope, so it outlives every Analytics that is given it.
SystemTheme systemTheme;

struct CaptureServer : FakeServer {
    CaptureServer() {
        on("POST", "/capture/", [](const Request&, httplib::Response& res) { res.set_content("{\"status\":1}", "application/json"); });
        start();
    }
};

TEST(HttpAnalyticsTransport, BodyArrivesAsSent) {
    CaptureServer server;
    HttpAnalyticsTransport transport;
    Analytics analytics(configFor(server.baseURL()), transport, Clock::system(), scratchDefaults(), systemTheme);
    analytics.track("upload_completed", {{"size", "<10MB"}, {"encrypted", true}, {"provider", "google"}});
    // track() may return before the request is made, so at(0) below needs this wait.
    ASSERT_TRUE(server.waitForCount("/capture/", 1));
    auto request = server.requests("/capture/").at(0);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    json body = json::parse(request.body);
    json expected = analytics.body("upload_completed", {{"size", "<10MB"}, {"encrypted", true}, {"provider", "google"}},
                                   WallTime{});
    // The expected body was built with an empty WallTime, so the received time is copied in:
    // everything but the timestamp is compared.
    expected["timestamp"] = body["timestamp"];
    EXPECT_EQ(body, expected);
}

// Whatever the server does, each event is exactly one request: no retry.
TEST(HttpAnalyticsTransport, FailuresGetExactlyOneRequest) {
    HttpSession session({std::chrono::seconds(1), 4});  // the 60 s idle limit, shortened

    {
        SCOPED_TRACE("server error");
        CaptureServer server;
        // More failures than the one request expected, so a retry would fail too and show up in
        // the count.
        server.failNext("/capture/", {.status = 500, .times = 5});
        HttpAnalyticsTransport transport(session);
        Analytics analytics(configFor(server.baseURL()), transport, Clock::system(), scratchDefaults(), systemTheme);
        analytics.track("app_launched");
        // A failed request counts as finished as well; the count on the server is read only after
        // that.
        ASSERT_TRUE(testing::eventually([&] { return transport.finished() == 1; }));
        EXPECT_EQ(server.count("/capture/"), 1u);
    }
    {
        SCOPED_TRACE("server hangs past the limit");
        CaptureServer server;
        server.stallNext("/capture/", 5);
        HttpAnalyticsTransport transport(session);
        Analytics analytics(configFor(server.baseURL()), transport, Clock::system(), scratchDefaults(), systemTheme);
        analytics.track("app_launched");
        ASSERT_TRUE(testing::eventually([&] { return transport.finished() == 1; }));
        EXPECT_EQ(server.count("/capture/"), 1u);
        server.releaseStalls();
    }
    {
        SCOPED_TRACE("connection refused");
        HttpAnalyticsTransport transport(session);
        // Nothing listens on this port, so there is no server to ask and only the transport's own
        // count can tell.
        Analytics analytics(configFor("http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort())), transport,
                            Clock::system(), scratchDefaults(), systemTheme);
        analytics.track("app_launched");
        ASSERT_TRUE(testing::eventually([&] { return transport.finished() == 1; }));
    }
}

TEST(HttpAnalyticsTransport, DestructionEndsAHungRequest) {
    CaptureServer server;
    server.stallNext("/capture/");
    auto transport = std::make_unique<HttpAnalyticsTransport>();  // the shared session: a 60 s limit
    Analytics analytics(configFor(server.baseURL()), *transport, Clock::system(), scratchDefaults(), systemTheme);
    analytics.track("session_ended", {{"duration_seconds", 3}});
    // The request must have reached the server first, or the destructor might find nothing in
    // flight and prove nothing.
    ASSERT_TRUE(server.waitForStalled(1));
    // Quitting must not wait for the silent server: the transport goes while the
    // request still hangs.
    std::atomic<bool> destroyed{false};
    // Destroyed on a thread of its own, so a destructor that blocks fails the check below instead
    // of hanging the test there.
    std::thread destroyer([&] {
        transport.reset();
        destroyed = true;
    });
    // EXPECT, not ASSERT: returning here with the thread still joinable would end the whole
    // program through std::terminate.
    EXPECT_TRUE(testing::eventually([&] { return destroyed.load(); }));
    // Before the join, so that a destructor still waiting for the server can come to its end.
    server.releaseStalls();
    destroyer.join();
    EXPECT_EQ(server.count("/capture/"), 1u);
}

}  // namespace
}  // namespace tarvel::app
