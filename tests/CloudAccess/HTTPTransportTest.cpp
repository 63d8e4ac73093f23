// The runner over the real HTTP session against a local server: how stalls, resets
// and refused connections come out, and how a stop token ends a transfer or a wait.
#include "CloudAccess/HTTPRetry.h"
#include "Platform/Cancelled.h"
#include "fakes/FakeServer.h"
#include "fakes/RecordingClock.h"
#include "fakes/Thrown.h"
#include "support/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;


class HTTPTransportTest : public ::testing::Test {
protected:
    // The one-second idle timeout makes a stalled answer fail quickly. Once a test's faults are
    // used up, this route gives a good answer, which is how a retry can succeed.
    HTTPTransportTest() : session(HttpSession::Options{.idleTimeout = 1s}) {
        server.on("GET", "/files", [](const auto&, httplib::Response& res) { res.set_content(R"({"ok":true})", "application/json"); });
        server.start();
        flag = std::make_shared<HTTPRetry::Flag>();
    }

    // Sends one GET through the retry runner and the real session. The stop token is handed over
    // twice, to the send and to the runner beside the clock, so a stop can end either a transfer
    // or a backoff wait. The flag is in scope just for this call, and the tests read it
    // afterwards.
    HttpResponse get(const std::string& url, int64_t attempts, Clock& clock, std::stop_token stop = {}) {
        HTTPRetry::Flag::Scope scope(flag);
        return HTTPRetry::run(
            HttpRequest{.url = url}, true, attempts, [](bool) { return std::string("token"); }, Backoff::googleVerdict,
            [&](const HttpRequest& r) { return session.send(r, stop); }, {&clock, stop});
    }

    FakeServer server;
    HttpSession session;
    testing::RecordingClock clock;
    std::shared_ptr<HTTPRetry::Flag> flag;
};

TEST_F(HTTPTransportTest, StalledAnswersTimeOutAndAreRetried) {
    // Two stalls for two attempts: the good answer is not reached, the timeout comes out, and one
    // sleep lies between the two requests.
    server.failNext("/files", FakeServer::Fault{.status = 200, .stall = true, .times = 2});
    EXPECT_EQ(testing::thrownBy<TransportError>([&] { get(server.baseURL() + "/files", 2, clock); }).value().kind(), TransportError::Kind::timedOut);
    EXPECT_EQ(server.count("/files"), 2u);
    EXPECT_EQ(clock.sleeps().size(), 1u);
    EXPECT_TRUE(flag->done());
    server.releaseStalls();
}

TEST_F(HTTPTransportTest, ResetBodiesAreRetriedUntilAnAnswerComes) {
    // The body breaks off after 1000 of its 100,000 bytes. The second request gets the whole
    // answer, hence two requests and one sleep.
    server.failNext("/files", FakeServer::Fault{.status = 200, .body = std::string(100'000, 'x'), .truncateAfter = 1000});
    HttpResponse response = get(server.baseURL() + "/files", 8, clock);
    EXPECT_EQ(response.body, R"({"ok":true})");
    EXPECT_EQ(server.count("/files"), 2u);
    EXPECT_EQ(clock.sleeps().size(), 1u);
    EXPECT_TRUE(flag->done());
}

TEST_F(HTTPTransportTest, RefusedConnectionsFailAtOnceWithoutTheFlag) {
    std::string url = "http://127.0.0.1:" + std::to_string(testing::unusedLoopbackPort()) + "/files";
    EXPECT_EQ(testing::thrownBy<TransportError>([&] { get(url, 8, clock); }).value().kind(), TransportError::Kind::cannotConnect);
    // Eight attempts were allowed, yet nothing waited: a refused connection is not retried and
    // leaves the flag unset.
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_FALSE(flag->done());
}

TEST_F(HTTPTransportTest, StopTokenEndsATransfer) {
    server.stallNext("/files");
    std::stop_source stop;
    auto pending = std::async(std::launch::async, [&] { return get(server.baseURL() + "/files", 8, Clock::system(), stop.get_token()); });
    // The request must have reached the server first, or the stop would not hit a transfer under
    // way.
    ASSERT_TRUE(server.waitForStalled(1));
    stop.request_stop();
    EXPECT_EQ(testing::thrownBy<TransportError>([&] { pending.get(); }).value().kind(), TransportError::Kind::cancelled);
    server.releaseStalls();
}

TEST_F(HTTPTransportTest, StopTokenEndsABackoffWait) {
    // More faults than the eight attempts, so no good answer can end the run before the stop does.
    server.failNext("/files", FakeServer::Fault{.status = 503, .times = 100});
    std::stop_source stop;
    ManualClock waits;
    auto pending = std::async(std::launch::async, [&] { return get(server.baseURL() + "/files", 8, waits, stop.get_token()); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (waits.sleepers() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_EQ(waits.sleepers(), 1);  // backing off after the first 503
    stop.request_stop();
    // A stop during a wait comes out as Cancelled, while one during a transfer is a TransportError
    // of kind cancelled.
    EXPECT_THROW(pending.get(), Cancelled);
    EXPECT_EQ(server.count("/files"), 1u);
}

}  // namespace
}  // namespace tarvel
