/*
 * Drives the loopback listener over plain TCP sockets and checks the parser that reads a picker's
 * redirect out of a request line. The listener hands request lines to a handler: false gets the
 * client a 404 and keeps the port open, true gets it a 200 page, sets matched() and closes the
 * listener. One-time redirect addresses are answered by the listener itself and do not count as a
 * match. Handlers share captured variables with the test body, so the tests that collect lines
 * guard them with a mutex.
 */
#include "CloudAccess/LoopbackListener.h"
#include "CloudAccess/PickRedirect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>

namespace tarvel {
namespace {

using namespace std::chrono_literals;

// A plain TCP client: connects to 127.0.0.1:port, sends `request`, reads until the
// server closes. Empty when the connection failed.
class RawClient {
public:
    // A failed connect is kept in connected_ instead of failing the test, because some tests
    // expect the port to refuse.
    explicit RawClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // False when the server closed the connection first.
    bool send(const std::string& text) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the whole test program. A partial send counts as failure too.
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }
    // Ends on an orderly close (0) or an error (-1), so it blocks for as long as the server keeps
    // the connection open. Bytes received before an error are still returned.
    std::string readAll() {
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(n));
        return out;
    }

private:
    int fd_;
    bool connected_ = false;
};

// One request on a connection of its own. An empty result means no connection, a failed send, or a
// close without an answer.
std::string exchange(int port, const std::string& request) {
    RawClient c(port);
    // A stopped listener may close a connection the kernel took before the request.
    if (!c.connected() || !c.send(request)) return {};
    return c.readAll();
}

TEST(LoopbackListenerTest, IgnoresOtherRequestsUntilTheMatchingOne) {
    std::mutex m;
    std::vector<std::string> lines;
    LoopbackListener listener([&](const std::string& line) {
        std::lock_guard lock(m);
        lines.push_back(line);
        // Only a line carrying the expected state is the awaited one; the two requests before it
        // must leave the listener open.
        return line.find("state=S") != std::string::npos;
    });
    ASSERT_GT(listener.port(), 0);

    // A preconnect that never sends anything must not hold up the redirect.
    RawClient idle(listener.port());
    ASSERT_TRUE(idle.connected());

    std::string favicon = exchange(listener.port(), "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(favicon.starts_with("HTTP/1.1 404")) << favicon;
    std::string stale = exchange(listener.port(), "GET /?state=T HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(stale.starts_with("HTTP/1.1 404"));
    EXPECT_FALSE(listener.matched());

    std::string page = exchange(listener.port(), "GET /?state=S&code=1 HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
    EXPECT_NE(page.find("you can close this tab"), std::string::npos);
    EXPECT_TRUE(listener.matched());
    EXPECT_EQ(idle.readAll(), "");  // dropped when the listener closed

    std::lock_guard lock(m);
    // The handler gets the bare request line, without its line ending or the Host header, in the
    // order the requests came.
    EXPECT_EQ(lines, (std::vector<std::string>{"GET /favicon.ico HTTP/1.1", "GET /?state=T HTTP/1.1",
                                               "GET /?state=S&code=1 HTTP/1.1"}));
}

TEST(LoopbackListenerTest, OneTimeAddressRedirectsOnceThenRefuses) {
    std::mutex m;
    std::vector<std::string> lines;
    LoopbackListener listener([&](const std::string& line) {
        std::lock_guard lock(m);
        lines.push_back(line);
        return false;
    });
    const std::string location = "https://accounts.example/auth?state=S&code_challenge=C";
    const std::string address = listener.oneTimeRedirect(location);
    const std::string prefix = "http://127.0.0.1:" + std::to_string(listener.port()) + "/start/";
    ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
    // The prefix ends in "/start/", which is 7 characters, so stepping back 7 from its end keeps
    // "/start/" plus the random part.
    const std::string path = address.substr(prefix.size() - 7);
    // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
    EXPECT_EQ(path.size(), 7 + 43u) << "32 random bytes";
    // Both calls also arm new addresses, so the one in `path` is already out of date here.
    EXPECT_NE(listener.oneTimeRedirect(location), listener.oneTimeRedirect(location));

    const std::string armed = listener.oneTimeRedirect(location);
    const std::string armedPath = armed.substr(prefix.size() - 7);
    EXPECT_TRUE(exchange(listener.port(), "GET " + path + " HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404"))
        << "a newer address replaces one not yet used";
    // Near misses: no token, one character too many, an added query, and a token cut to 13
    // characters. None of them may use up the armed address, which still has to work below.
    for (const std::string& near : {std::string("/start/"), armedPath + "x", armedPath + "?a=1", armedPath.substr(0, 20)})
        EXPECT_TRUE(exchange(listener.port(), "GET " + near + " HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404")) << near;

    const std::string first = exchange(listener.port(), "GET " + armedPath + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(first.starts_with("HTTP/1.1 302")) << first;
    EXPECT_NE(first.find("\r\nLocation: " + location + "\r\n"), std::string::npos) << first;
    const std::string again = exchange(listener.port(), "GET " + armedPath + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(again.starts_with("HTTP/1.1 404")) << again;
    EXPECT_FALSE(listener.matched()) << "the redirect is not the awaited answer";

    // A line break in the location would let its text add headers to the 302 answer, so it is
    // refused when the address is made.
    EXPECT_THROW(listener.oneTimeRedirect("https://a.example/\r\nSet-Cookie: x=1"), std::invalid_argument);
    std::lock_guard lock(m);
    // One replaced address, four near misses and one second use make six; the request answered
    // with 302 is missing from the list.
    EXPECT_EQ(lines.size(), 6u) << "only the armed address is kept from the handler";
}

TEST(LoopbackListenerTest, ClosesAfterTheMatchAndOnStop) {
    auto listener = std::make_unique<LoopbackListener>([](const std::string&) { return true; });
    int port = listener->port();
    EXPECT_TRUE(exchange(port, "GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200"));
    // Destroying the listener first makes sure that the port is closed before the next connect.
    listener.reset();
    EXPECT_FALSE(RawClient(port).connected());

    LoopbackListener stopped([](const std::string&) { return true; });
    stopped.stop();
    // A second stop must be harmless.
    stopped.stop();
    // After stop the port refuses or closes at once without an answer.
    EXPECT_EQ(exchange(stopped.port(), "GET / HTTP/1.1\r\n\r\n").find("HTTP/1.1 200"), std::string::npos);
    // This handler accepts any line, so an unset match shows that the request did not get as far
    // as a match.
    EXPECT_FALSE(stopped.matched());
}

TEST(LoopbackListenerTest, BoundsHeadersAndTime) {
    LoopbackListener::Options options;
    options.maxHeaderBytes = 256;
    options.readLimit = 200ms;
    std::atomic<int> calls{0};
    // The comma expression counts the call and then returns false, so no request can match.
    LoopbackListener listener([&](const std::string&) { return ++calls, false; }, options);

    // 6 + 1000 + 11 = 1017 bytes against a limit of 256. There is no blank line to end the
    // headers, so the 431 has to come from the size alone.
    std::string huge = "GET /?" + std::string(1000, 'a') + " HTTP/1.1\r\n";
    EXPECT_TRUE(exchange(listener.port(), huge).starts_with("HTTP/1.1 431"));

    // A request that never finishes its headers is closed when its time is up.
    RawClient slow(listener.port());
    // The blank line that ends the headers is left out, so the listener goes on waiting until the
    // 200 ms limit.
    ASSERT_TRUE(slow.send("GET /?state=S HTTP/1.1\r\nHost: x\r\n"));
    EXPECT_EQ(slow.readAll(), "");
    // Neither request had complete headers, so the handler was not called, even though the slow
    // one carried a full request line.
    EXPECT_EQ(calls.load(), 0);
    EXPECT_FALSE(listener.matched());
}

TEST(LoopbackListenerTest, ServesThePickerRedirect) {
    std::optional<PickRedirect::Result> result;
    LoopbackListener listener([&](const std::string& line) {
        result = PickRedirect::parse(line, "S");
        // A parsed result is what ends the wait; a line that is not the awaited redirect gives
        // nullopt and the listener goes on.
        return result.has_value();
    });
    EXPECT_TRUE(exchange(listener.port(), "GET /?state=S&picked_file_ids=1a,2b HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ids, (std::vector<std::string>{"1a", "2b"}));
}

TEST(PickRedirectTest, Table) {
    using R = PickRedirect::Result;
    using Ids = std::vector<std::string>;
    // No value means the line is not the awaited redirect. A result with no ids is different: the
    // redirect did arrive, but nothing was picked or an error came with it.
    struct Case {
        const char* line;
        std::optional<R> expected;
    };
    // An error item, even without a value, sets the first field and drops the ids. The first state
    // decides when there are two. Escapes are decoded before the ids are split, so 1a%2C2b gives
    // 1a and 2b, and %53 matches S; a plus stays a plus, and a broken escape rejects the line.
    // Empty ids are skipped, extra spaces and a missing version are accepted, but the method must
    // be GET in capitals.
    const Case cases[] = {
        {"GET /?state=S&picked_file_ids=1a,2b HTTP/1.1", R{false, Ids{"1a", "2b"}}},
        {"GET /?state=S&picked_file_ids=1a,,2b HTTP/1.1", R{false, Ids{"1a", "2b"}}},
        {"GET /?state=S HTTP/1.1", R{false, {}}},
        {"GET /?state=S&error=access_denied HTTP/1.1", R{true, {}}},
        {"GET /?state=S&error=access_denied&picked_file_ids=1a HTTP/1.1", R{true, {}}},
        {"GET /?state=S&error HTTP/1.1", R{true, {}}},
        {"GET /?state=T&picked_file_ids=1a HTTP/1.1", std::nullopt},
        {"GET /?picked_file_ids=1a HTTP/1.1", std::nullopt},
        {"POST /?state=S HTTP/1.1", std::nullopt},
        {"get /?state=S HTTP/1.1", std::nullopt},
        {"GET", std::nullopt},
        {"", std::nullopt},
        {"GET    /?state=S&picked_file_ids=1a,2b     HTTP/1.1", R{false, Ids{"1a", "2b"}}},
        {"GET /?state=S", R{false, {}}},
        {"GET /?state=S&state=T HTTP/1.1", R{false, {}}},
        {"GET /?state=T&state=S HTTP/1.1", std::nullopt},
        {"GET /favicon.ico HTTP/1.1", std::nullopt},
        {"GET /?state=S&picked_file_ids=1a%2C2b HTTP/1.1", R{false, Ids{"1a", "2b"}}},
        {"GET /?state=S&picked_file_ids=a+b HTTP/1.1", R{false, Ids{"a+b"}}},
        {"GET /?state=S&picked_file_ids=%zz HTTP/1.1", std::nullopt},
        {"GET /?state=%53 HTTP/1.1", R{false, {}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PickRedirect::parse(c.line, "S"), c.expected) << '"' << c.line << '"';
    }
}

}  // namespace
}  // namespace tarvel
