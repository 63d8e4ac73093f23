#include "Tarveldrive/Model/Connect/PickListener.h"

#include "support/Eventually.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>

namespace tarvel::app {
namespace {

using Outcome = PickListener::Outcome;
using testing::eventually;

// One client socket to the listener.
class Peer {
public:
    explicit Peer(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Peer() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }
    // Everything until the listener closes its side (a reset counts as the end).
    std::string readToEnd() {
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string redirect(const std::string& state, const std::string& query) {
    return "GET /?state=" + state + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";

TEST(PickListener, AnswersAreByteExact) {
    EXPECT_EQ(PickListener::answer("404 Not Found", "not found"), kNotFound);
    const std::string done = PickListener::pageBody("done");
    EXPECT_EQ(done,
              "<meta charset=utf-8><body style='font:16px -apple-system;margin:15vh auto;max-width:28em;"
              "text-align:center'>done. you can close this tab and go back to tarvel drive.");
    // The length counts bytes, not characters.
    EXPECT_EQ(PickListener::answer("200 OK", "\xE2\x80\xA6"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 3\r\nConnection: close\r\n\r\n\xE2\x80\xA6");
}

TEST(PickListener, StepsOverABuffer) {
    using Action = PickListener::Step::Action;
    const std::string state = "s-1";
    const std::string full(PickListener::maxRequestBytes, 'a');
    EXPECT_EQ(PickListener::step(full, 0, state).action, Action::wait);
    EXPECT_EQ(PickListener::step(full + "a", full.size() - 1, state).action, Action::drop);
    // A line end past the bound still counts: it was read with the last piece.
    EXPECT_EQ(PickListener::step(full + "\r\n", full.size() - 1, state).action, Action::answer);
    // A line end split between two pieces is found from the piece before.
    const std::string line = "GET /?state=s-1&picked_file_ids=x HTTP/1.1\r";
    EXPECT_EQ(PickListener::step(line, 0, state).action, Action::wait);
    auto answered = PickListener::step(line + "\nHost: x", line.size() - 1, state);
    EXPECT_EQ(answered.action, Action::answer);
    EXPECT_EQ(answered.outcome, (PickListener::Outcome{PickListener::Outcome::Kind::picked, {"x"}, {}}));
    // Bytes after the first line are never read.
    EXPECT_EQ(PickListener::step("GET /x HTTP/1.1\r\nGET /?state=s-1 HTTP/1.1\r\n", 0, state).outcome, std::nullopt);
    // Invalid UTF-8 in the line is answered, not trusted.
    EXPECT_EQ(PickListener::step("GET /\xff\xfe HTTP/1.1\r\n", 0, state).reply,
              PickListener::answer("404 Not Found", "not found"));
}

TEST(PickListener, FaviconGets404ThenSplitRedirectFinishes) {
    PickListener listener;
    uint16_t port = listener.start();
    ASSERT_NE(port, 0);

    Peer icon(port);
    icon.send("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(icon.readToEnd(), kNotFound);
    EXPECT_FALSE(listener.result());

    std::promise<Outcome> got;
    listener.whenFinished([&](const Outcome& o) { got.set_value(o); });
    Peer browser(port);
    const std::string request = redirect(listener.state(), "&picked_file_ids=a1,b2");
    // The request line in three pieces, each waiting for the listener to read it.
    browser.send(request.substr(0, 5));
    browser.send(request.substr(5, 12));
    browser.send(request.substr(17));
    EXPECT_EQ(browser.readToEnd(), PickListener::answer("200 OK", PickListener::pageBody("done")));
    Outcome outcome = got.get_future().get();
    EXPECT_EQ(outcome.kind, Outcome::Kind::picked);
    EXPECT_EQ(outcome.ids, (std::vector<std::string>{"a1", "b2"}));

    // Asked after the outcome, it comes at once.
    std::optional<Outcome> again;
    listener.whenFinished([&](const Outcome& o) { again = o; });
    EXPECT_EQ(again, outcome);
}

TEST(PickListener, RedirectOutcomesAndPages) {
    struct Case {
        std::string query;
        std::string word;
        Outcome::Kind kind;
    };
    for (const Case& c : {Case{"", "done", Outcome::Kind::picked},
                          Case{"&error=access_denied", "nothing was picked", Outcome::Kind::cancelled}}) {
        PickListener listener;
        Peer browser(listener.start());
        browser.send(redirect(listener.state(), c.query));
        EXPECT_EQ(browser.readToEnd(), PickListener::answer("200 OK", PickListener::pageBody(c.word))) << c.query;
        ASSERT_TRUE(eventually([&] { return listener.result().has_value(); }));
        EXPECT_EQ(listener.result()->kind, c.kind);
        EXPECT_TRUE(listener.result()->ids.empty());
    }
}

TEST(PickListener, WrongStateIsNotTheRedirect) {
    PickListener listener;
    uint16_t port = listener.start();
    Peer stranger(port);
    stranger.send(redirect("another-state", "&picked_file_ids=x"));
    EXPECT_EQ(stranger.readToEnd(), kNotFound);
    EXPECT_FALSE(listener.result());
}

TEST(PickListener, LateRedirectOnAnEarlierConnectionIsAnsweredButIgnored) {
    FakeClock clock;
    PickListener listener(clock);
    uint16_t port = listener.start();
    Peer late(port);
    late.send("GET /?sta");  // accepted, waiting for its line end
    clock.settle();
    Peer first(port);
    first.send(redirect(listener.state(), "&picked_file_ids=one"));
    first.readToEnd();
    late.send("te=" + listener.state() + "&picked_file_ids=two HTTP/1.1\r\n\r\n");
    EXPECT_EQ(late.readToEnd(), PickListener::answer("200 OK", PickListener::pageBody("done")));
    EXPECT_EQ(listener.result()->ids, std::vector<std::string>{"one"});
    // No new connection is taken after the outcome.
    Peer after(port);
    EXPECT_EQ(after.readToEnd(), "");
}

TEST(PickListener, RequestBufferBound) {
    const std::string mebibyte(PickListener::maxRequestBytes, 'a');
    PickListener listener;
    uint16_t port = listener.start();

    // Exactly the bound still waits: the line end that follows is answered.
    Peer waits(port);
    waits.send(mebibyte);
    waits.send("\r\n");
    EXPECT_EQ(waits.readToEnd(), kNotFound);

    // One byte more and the connection goes without an answer.
    Peer dropped(port);
    dropped.send(mebibyte + "a");
    EXPECT_EQ(dropped.readToEnd(), "");
    EXPECT_FALSE(listener.result());
}

TEST(PickListener, ConnectionTimesOutAfterTenSecondsOnTheClock) {
    FakeClock clock;
    PickListener listener(clock);
    uint16_t port = listener.start();
    Peer slow(port);
    slow.send("GET /?state=");
    clock.settle();
    clock.advance(PickListener::connectionLimit - std::chrono::nanoseconds(1));
    // Still open: the rest of the line is answered.
    Peer probe(port);
    probe.send("GET /x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(probe.readToEnd(), kNotFound);
    clock.advance(std::chrono::nanoseconds(1));
    EXPECT_EQ(slow.readToEnd(), "");
    EXPECT_FALSE(listener.result());
}

TEST(PickListener, PickEndsCancelledAfter900Seconds) {
    FakeClock clock;
    PickListener listener(clock);
    listener.start();
    clock.advance(PickListener::pickLimit - std::chrono::seconds(1));
    EXPECT_FALSE(listener.result());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(listener.result());
    EXPECT_EQ(listener.result()->kind, Outcome::Kind::cancelled);
}

TEST(PickListener, CancelBeforeAndAfterTheOutcome) {
    {
        PickListener listener;
        listener.cancel();  // before start: ends at once
        EXPECT_EQ(listener.result()->kind, Outcome::Kind::cancelled);
    }
    {
        PickListener listener;
        uint16_t port = listener.start();
        std::promise<Outcome> got;
        listener.whenFinished([&](const Outcome& o) { got.set_value(o); });
        listener.cancel();
        EXPECT_EQ(got.get_future().get().kind, Outcome::Kind::cancelled);
        Peer browser(port);
        browser.send(redirect(listener.state(), "&picked_file_ids=x"));
        EXPECT_EQ(browser.readToEnd(), "");
        EXPECT_EQ(listener.result()->kind, Outcome::Kind::cancelled);
    }
    {
        PickListener listener;
        Peer browser(listener.start());
        browser.send(redirect(listener.state(), "&picked_file_ids=x"));
        browser.readToEnd();
        ASSERT_TRUE(eventually([&] { return listener.result().has_value(); }));
        listener.cancel();
        EXPECT_EQ(listener.result()->kind, Outcome::Kind::picked);
    }
}

TEST(PickListener, ConnectionsBeyondTheCapAreClosed) {
    FakeClock clock;
    PickListener listener(clock);
    uint16_t port = listener.start();
    std::vector<std::unique_ptr<Peer>> idle;
    for (size_t i = 0; i < PickListener::maxConnections; ++i) {
        idle.push_back(std::make_unique<Peer>(port));
        idle.back()->send("G");
    }
    clock.settle();
    Peer extra(port);
    extra.send(redirect(listener.state(), "&picked_file_ids=x"));
    clock.settle();
    EXPECT_EQ(extra.readToEnd(), "");
    EXPECT_FALSE(listener.result());
    // Once the idle ones time out there is room again.
    clock.advance(PickListener::connectionLimit);
    Peer browser(port);
    browser.send(redirect(listener.state(), "&picked_file_ids=x"));
    EXPECT_EQ(browser.readToEnd(), PickListener::answer("200 OK", PickListener::pageBody("done")));
}

TEST(PickListener, ReleasedMidConnection) {
    auto listener = std::make_unique<PickListener>();
    uint16_t port = listener->start();
    Peer half(port);
    half.send("GET /?state=");
    ASSERT_TRUE(eventually([&] {
        Peer check(port);
        check.send("GET / HTTP/1.1\r\n\r\n");
        return check.readToEnd() == kNotFound;
    }));
    listener.reset();
    EXPECT_EQ(half.readToEnd(), "");
}

}  // namespace
}  // namespace tarvel::app
