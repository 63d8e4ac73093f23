/*
 * Runs an HTTP session against real sockets on the loopback address and checks answers, streamed
 * bodies, limits, cancellation and the kind reported for each failure. Well-behaved answers come
 * from an in-process server whose handlers can signal a request's arrival and then stall on a
 * gate; broken ones come from a raw socket peer. Large bodies are generated from a byte pattern
 * and compared by count and checksum on both sides. A server or peer must be running before the
 * session sends to it, and its gate must open before its threads can be joined.
 */
#include "Platform/HttpSession.h"
#include "support/Gate.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using Kind = TransportError::Kind;

using testing::Gate;

// Deterministic body bytes and a running checksum, so large bodies are compared
// without holding them.
char patternByte(uint64_t i) { return static_cast<char>((i * 31 + i / 251) & 0xff); }

// The sum depends on the order of the bytes but not on how they are cut into pieces: adding "ab"
// and then "c" equals adding "abc". That lets sender and receiver use different chunk sizes.
struct Fnv {
    uint64_t hash = 1469598103934665603ull;
    uint64_t count = 0;
    void add(std::string_view bytes) {
        // Bytes are taken as unsigned, since a negative char would be sign-extended and flip the
        // upper bits of the hash. The product wraps modulo 2^64, which is well defined for
        // uint64_t.
        for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
        count += bytes.size();
    }
};

Fnv patternSum(uint64_t size) {
    Fnv f;
    std::string buffer;
    for (uint64_t done = 0; done < size;) {
        buffer.clear();
        // At most 64 KiB is held at a time. For the 24 MiB + 7 body this makes 384 full pieces and
        // a last one of 7 bytes.
        for (uint64_t i = done; i < size && buffer.size() < 65536; ++i) buffer += patternByte(i);
        f.add(buffer);
        done += buffer.size();
    }
    return f;
}

// A cpp-httplib server on 127.0.0.1 with an ephemeral port. Declare it before the
// session under test, so the session (and its connections) goes first.
class LocalServer {
public:
    LocalServer() {
        // A connection keeps its worker busy while it is open or its handler stalls, so the pool
        // is larger than the number of connections a test makes.
        server.new_task_queue = [] { return new httplib::ThreadPool(40); };
        // The high count stops the server from closing connections after a number of requests,
        // which would make a session that reuses them look as if it did not.
        server.set_keep_alive_max_count(100000);
        server.set_tcp_nodelay(true);
    }
    ~LocalServer() {
        // The gate opens first because a handler still waiting on it would never return, and the
        // join below would hang.
        release.open();
        server.stop();
        // There is no thread to join if start was never called or could not bind.
        if (thread_.joinable()) thread_.join();
    }
    // A fatal gtest assertion returns from the function it is in, which is why this returns void.
    // Handlers are registered before the call, so the serving thread finds them complete.
    void start() {
        port_ = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        // The socket already listens: connections queue until the loop runs.
        thread_ = std::thread([this] { server.listen_after_bind(); });
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    httplib::Server server;
    Gate arrived;  // opened by stalling handlers once a request is in
    Gate release;  // stalling handlers wait for it

private:
    int port_ = 0;
    std::thread thread_;
};

// The one-second idle limit keeps the stall tests short. Tests in which only something else may
// end the transfer use the session's own defaults instead.
HttpSession::Options quickOptions(int connections = 16) {
    HttpSession::Options o;
    o.idleTimeout = 1s;
    o.maxConnectionsPerHost = connections;
    return o;
}

// Returns the kind of the transport error that send throws. A request that succeeds marks the test
// as failed, so the Kind::other returned then cannot pass for an expected one. Exceptions of other
// types go through to the caller.
Kind failureKind(HttpSession& session, const HttpRequest& request, std::stop_token stop = {}) {
    try {
        session.send(request, stop);
    } catch (const TransportError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no transport error for " << request.url;
    return Kind::other;
}

TEST(HttpSessionTest, StatusHeadersAndMethods) {
    LocalServer local;
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
        // The client picks the status through X-Status, so one handler serves every row of the
        // table.
        res.status = req.has_header("X-Status") ? std::stoi(req.get_header_value("X-Status")) : 200;
        res.set_header("X-Method", req.method);
        res.set_header("X-Probe-Echo", req.get_header_value("X-Probe"));
        // What the request carried is reported in answer headers, which also works for HEAD and
        // 204, where no body arrives.
        res.set_header("X-Had-Content-Type", req.has_header("Content-Type") ? "yes" : "no");
        res.set_header("X-Had-Expect", req.has_header("Expect") ? "yes" : "no");
        if (res.status != 204) res.set_content(req.method + ":" + req.body, "text/plain");
    };
    local.server.Get("/echo", echo);
    local.server.Post("/echo", echo);
    local.server.Put("/echo", echo);
    local.server.Patch("/echo", echo);
    local.server.Delete("/echo", echo);
    local.start();
    HttpSession session(quickOptions());

    // The explicit length keeps the bytes after the NUL. Together with ff and 80 it shows that
    // bodies are not treated as text.
    const std::string binary("a\0b\xff\x80z", 6);
    // HEAD has no handler of its own: the server passes it to the one registered with Get, which
    // sees the method as HEAD.
    struct Case {
        std::string method;
        std::string body;
        int status;
    } cases[] = {
        {"GET", "", 200},     {"GET", "", 404},      {"POST", binary, 201}, {"POST", "", 200},
        {"PUT", binary, 200}, {"PATCH", "{}", 409},  {"DELETE", "", 204},  {"HEAD", "", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.status));
        HttpRequest request;
        request.method = c.method;
        request.url = local.url("/echo");
        request.body = c.body;
        request.headers = {{"X-Probe", "probe value"}, {"X-Status", std::to_string(c.status)}};
        HttpResponse response = session.send(request);
        EXPECT_EQ(response.status, c.status);
        // Names are looked up in a different case from the one sent, since header names are
        // case-insensitive.
        EXPECT_EQ(response.header("x-method"), c.method);
        EXPECT_EQ(response.header("X-PROBE-ECHO"), "probe value");
        // Even with a body, the session adds neither a Content-Type nor an Expect header by
        // itself.
        EXPECT_EQ(response.header("x-had-content-type"), "no");
        EXPECT_EQ(response.header("x-had-expect"), "no");
        EXPECT_FALSE(response.header("x-not-sent").has_value());
        std::string expected = c.status == 204 || c.method == "HEAD" ? "" : c.method + ":" + c.body;
        EXPECT_EQ(response.body, expected);
    }

    // A content type the caller sets is sent unchanged.
    HttpRequest typed{"POST", local.url("/echo"), {{"Content-Type", "application/json"}}, "{}"};
    EXPECT_EQ(session.send(typed).header("X-Had-Content-Type"), "yes");
}

TEST(HttpSessionTest, StreamsLargeBodiesBothWays) {
    LocalServer local;
    // The extra 7 bytes keep the size from being a multiple of common buffer sizes, so the last
    // piece is a short one.
    const uint64_t size = 24ull * 1024 * 1024 + 7;
    auto receive = [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
        Fnv f;
        reader([&](const char* data, size_t length) {
            f.add(std::string_view(data, length));
            return true;
        });
        // The answer is the byte count and the checksum as text, which the client compares with
        // the values it computed itself.
        res.set_content(std::to_string(f.count) + " " + std::to_string(f.hash), "text/plain");
    };
    local.server.Put("/upload", receive);
    local.server.Post("/upload", receive);
    local.server.Get("/download", [size](const httplib::Request&, httplib::Response& res) {
        // The server calls this again with a growing offset until the size is reached, and each
        // call writes at most 64 KiB.
        res.set_content_provider(size, "application/octet-stream",
                                 [](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::string piece;
                                     for (size_t i = offset; i < offset + std::min<size_t>(length, 65536); ++i)
                                         piece += patternByte(i);
                                     return sink.write(piece.data(), piece.size());
                                 });
    });
    local.start();
    HttpSession session(quickOptions());
    const Fnv expected = patternSum(size);
    const std::string expectedAnswer = std::to_string(expected.count) + " " + std::to_string(expected.hash);

    for (const char* method : {"PUT", "POST"}) {
        SCOPED_TRACE(method);
        // The offset belongs to one request and starts again at 0 for each method.
        uint64_t offset = 0;
        HttpRequest request;
        request.method = method;
        request.url = local.url("/upload");
        request.bodySize = static_cast<int64_t>(size);
        request.bodySource = [&](char* buffer, size_t capacity) {
            // The source returns how many bytes it filled in. The minimum is taken in 64 bits, and
            // near the end it is what remains: with 7 bytes left it returns 7, and after that 0.
            size_t n = static_cast<size_t>(std::min<uint64_t>(capacity, size - offset));
            for (size_t i = 0; i < n; ++i) buffer[i] = patternByte(offset + i);
            offset += n;
            return n;
        };
        HttpResponse response = session.send(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, expectedAnswer);
    }

    Fnv received;
    size_t largestChunk = 0;
    HttpResponse response = session.send(HttpRequest{"GET", local.url("/download")}, [&](std::string_view chunk) {
        received.add(chunk);
        largestChunk = std::max(largestChunk, chunk.size());
        return true;
    });
    EXPECT_EQ(response.status, 200);
    // When a sink takes the bytes, the response carries only status and headers.
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(received.count, expected.count);
    EXPECT_EQ(received.hash, expected.hash);
    // The body is over 24 times this bound, so a session that gathered it whole before calling the
    // sink would fail here.
    EXPECT_LE(largestChunk, 1024u * 1024) << "the body reached the sink in one piece";
}

TEST(HttpSessionTest, BodySourceAndSinkFaults) {
    LocalServer local;
    local.server.Put("/upload", [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
        reader([](const char*, size_t) { return true; });
        res.set_content("ok", "text/plain");
    });
    local.server.Get("/download", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
    });
    local.start();
    HttpSession session(quickOptions());

    // A source that ends before the announced size (a file that shrank) fails the
    // request instead of leaving the server waiting for the rest.
    HttpRequest shortBody{"PUT", local.url("/upload")};
    int calls = 0;
    // The first call supplies at most 10 of the 1000 announced bytes and the second returns 0,
    // which means the end.
    shortBody.bodySize = 1000;
    shortBody.bodySource = [&](char* buffer, size_t capacity) -> size_t {
        if (calls++ > 0) return 0;
        std::fill_n(buffer, std::min<size_t>(capacity, 10), 'a');
        return std::min<size_t>(capacity, 10);
    };
    EXPECT_EQ(failureKind(session, shortBody), Kind::other);

    // An exception of the source reaches the caller unchanged.
    HttpRequest throwing{"PUT", local.url("/upload")};
    throwing.bodySize = 10;
    // The exception type matters: the caller gets its own runtime_error, not a TransportError made
    // from it.
    throwing.bodySource = [](char*, size_t) -> size_t { throw std::runtime_error("disk gone"); };
    EXPECT_THROW(session.send(throwing), std::runtime_error);

    // A streamed body without its size is refused before anything is sent.
    HttpRequest unsized{"PUT", local.url("/upload")};
    unsized.bodySource = [](char*, size_t) -> size_t { return 0; };
    // An invalid_argument marks this as a mistake in the request, as opposed to a transfer that
    // failed.
    EXPECT_THROW(session.send(unsized), std::invalid_argument);

    // A sink that declines more bytes ends the transfer as cancelled.
    try {
        session.send(HttpRequest{"GET", local.url("/download")}, [](std::string_view) { return false; });
        ADD_FAILURE() << "the declined download succeeded";
    } catch (const TransportError& e) {
        EXPECT_EQ(e.kind(), Kind::cancelled);
    }

    // The session keeps working after each fault.
    EXPECT_EQ(session.send(HttpRequest{"GET", local.url("/download")}).body.size(), 1u << 20);
}

TEST(HttpSessionTest, IdleLimitEndsStalledTransfersButNotSlowOnes) {
    LocalServer local;
    local.server.Get("/stall-before-answer", [&](const httplib::Request&, httplib::Response& res) {
        local.release.wait();
        res.set_content("late", "text/plain");
    });
    local.server.Get("/stall-mid-body", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
            // The first call has offset 0 and sends 11 bytes; the next one comes with offset 11
            // and stalls. The client has then already had part of the body, so the limit must also
            // hold between bytes and not just before the answer.
            if (offset > 0) {
                local.release.wait();
                return false;
            }
            return sink.write("first bytes", 11);
        });
    });
    local.server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        // Well over the idle limit in total, but never a pause close to it.
        res.set_chunked_content_provider("application/octet-stream", [](size_t offset, httplib::DataSink& sink) {
            // Fifty pieces of 100 bytes make 5000, with 50 ms before each, so the transfer takes
            // at least 2.5 seconds against a limit of 1 second. A limit on total time would end
            // it; a limit on silence must not.
            if (offset >= 50 * 100) {
                // A chunked body has no announced length, so done() has to send its end mark.
                sink.done();
                return true;
            }
            std::this_thread::sleep_for(50ms);
            return sink.write(std::string(100, 's').data(), 100);
        });
    });
    local.start();
    HttpSession session(quickOptions());

    for (const char* path : {"/stall-before-answer", "/stall-mid-body"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(failureKind(session, HttpRequest{"GET", local.url(path)}), Kind::timedOut);
    }
    HttpResponse slow = session.send(HttpRequest{"GET", local.url("/slow")});
    EXPECT_EQ(slow.status, 200);
    EXPECT_EQ(slow.body, std::string(5000, 's'));
}

// A raw TCP peer for faults cpp-httplib cannot produce: it reads one request, then
// answers with `reply` and either resets the connection or closes it.
class FaultyPeer {
public:
    FaultyPeer(std::string reply, bool reset) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port asks the system for a free one, and getsockname reads back which it
        // chose. The socket listens before the constructor returns, so a client can connect even
        // if the thread has not reached accept yet.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, reply = std::move(reply), reset] {
            int peer = ::accept(listener_, nullptr, nullptr);
            // accept fails when the destructor shuts the listener down before anyone has
            // connected.
            if (peer < 0) return;
            std::string request;
            char buffer[4096];
            // The blank line ends the request head. A read may return only part of it, so pieces
            // are gathered until it shows up, the client closes or an error occurs.
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(peer, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            // An empty reply means closing without an answer. The odd cast discards the result of
            // write, which compilers may warn about when it is ignored.
            if (!reply.empty()) (void)!::write(peer, reply.data(), reply.size());
            if (reset) {
                // Lingering with a timeout of zero makes close send a reset instead of the normal
                // end of stream.
                linger hard{1, 0};
                ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            ::close(peer);
        });
    }
    // The shutdown wakes a thread still blocked in accept, so the join can finish. The descriptor
    // is closed only after that, because its number could be reused while the thread still holds
    // it.
    ~FaultyPeer() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

TEST(HttpSessionTest, LostAndRefusedConnectionsAreMapped) {
    // The head announces 100000 bytes but only 1000 follow, so the client can tell that the body
    // is cut short even when the connection closes normally.
    const std::string partial = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'p');
    struct Case {
        const char* what;
        std::string reply;
        bool reset;
    } cases[] = {
        {"reset mid-body", partial, true},
        {"closed mid-body", partial, false},
        {"closed before answering", "", false},
    };
    HttpSession session(quickOptions());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new peer, as one peer accepts a single connection.
        FaultyPeer peer(c.reply, c.reset);
        EXPECT_EQ(failureKind(session, HttpRequest{"GET", peer.url()}), Kind::connectionLost);
    }

    // A bound port that does not listen refuses connections; keeping it bound keeps
    // anyone else off it.
    int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    EXPECT_EQ(failureKind(session, HttpRequest{"GET", refused}), Kind::cannotConnect);
    ::close(bound);

    // An unsupported scheme is reported as other, not as a failed connection.
    EXPECT_EQ(failureKind(session, HttpRequest{"GET", "ftp://127.0.0.1/file"}), Kind::other);
}

TEST(HttpSessionTest, StopTokenEndsTransfersAndWaits) {
    LocalServer local;
    std::atomic<int> requests{0};
    local.server.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        // Counting in the handler shows which requests really reached the server, which the kinds
        // alone could not tell.
        ++requests;
        local.arrived.open();
        local.release.wait();
        res.set_content("late", "text/plain");
    });
    local.start();
    // One connection per host, so a second request must wait for the first; the
    // default idle limit, so only the token ends the stalled one.
    HttpSession::Options options;
    options.maxConnectionsPerHost = 1;
    HttpSession session(options);

    std::stop_source first;
    Kind firstKind = Kind::other;
    // The thread writes firstKind and the test reads it only after the join, so no lock is needed.
    std::thread stalled([&] { firstKind = failureKind(session, HttpRequest{"GET", local.url("/stall")}, first.get_token()); });
    // Once the handler has the request, the only connection is taken, and the second request has
    // to queue behind it.
    local.arrived.wait();

    // A request waiting for a free connection is cancelled too, without being sent.
    std::stop_source second;
    Kind secondKind = Kind::other;
    std::thread waiting([&] { secondKind = failureKind(session, HttpRequest{"GET", local.url("/stall")}, second.get_token()); });
    // The stop may come before or after the second request starts to wait. Both must end as
    // cancelled, so the test does not depend on timing.
    second.request_stop();
    waiting.join();
    EXPECT_EQ(secondKind, Kind::cancelled);

    // The first request is stopped while its handler still stalls; the release gate opens only in
    // the server's destructor, so the token must be what ends it.
    first.request_stop();
    stalled.join();
    EXPECT_EQ(firstKind, Kind::cancelled);
    EXPECT_EQ(requests.load(), 1);

    // A token already stopped sends nothing.
    std::stop_source done;
    done.request_stop();
    EXPECT_EQ(failureKind(session, HttpRequest{"GET", local.url("/stall")}, done.get_token()), Kind::cancelled);
    EXPECT_EQ(requests.load(), 1);
}

TEST(HttpSessionTest, ConcurrentRequestsShareAFewConnections) {
    LocalServer local;
    std::mutex mutex;
    // A connection keeps its client port for life, so the number of distinct ports is the number
    // of connections the server saw.
    std::set<int> clientPorts;
    int inFlight = 0;
    int mostInFlight = 0;
    local.server.Get("/conn", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            clientPorts.insert(req.remote_port);
            // The count is raised and compared under one lock, so no peak is missed between the
            // two steps.
            mostInFlight = std::max(mostInFlight, ++inFlight);
        }
        // Yielding outside the lock gives other handlers a chance to overlap with this one.
        std::this_thread::yield();
        {
            std::lock_guard lock(mutex);
            --inFlight;
        }
        res.set_content(std::to_string(req.remote_port), "text/plain");
    });
    local.start();
    const int limit = 4;
    HttpSession session(quickOptions(limit));

    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    // Twelve threads compete for four connections, so requests have to wait for a free one, and
    // all 300 must still succeed.
    for (int t = 0; t < 12; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                HttpResponse r = session.send(HttpRequest{"GET", local.url("/conn")});
                if (r.status == 200 && !r.body.empty()) ++succeeded;
            }
        });
    for (auto& t : threads) t.join();

    EXPECT_EQ(succeeded.load(), 12 * 25);
    // The handlers run on server threads that are still alive, so the shared counters are read
    // under their lock.
    std::lock_guard lock(mutex);
    // Besides the limit this tests reuse: closing a connection after each answer would soon bring
    // in more than four ports.
    EXPECT_LE(static_cast<int>(clientPorts.size()), limit) << "connections were not reused";
    EXPECT_LE(mostInFlight, limit);
}

TEST(HttpSessionTest, AnswersAreBounded) {
    LocalServer local;
    const std::string big(3000, 'b');
    local.server.Get("/ok", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
    local.server.Get("/error", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        // The body is 5000 bytes over the bound for errors. Such an answer is cut to the bound and
        // returned, so the caller still sees the status and the start of the message.
        res.set_content(std::string(HttpSession::maxErrorBodyBytes + 5000, 'e'), "text/plain");
    });
    local.server.Get("/headers", [&](const httplib::Request&, httplib::Response& res) {
        // The loop includes its upper end, so it sends one header more than the bound even before
        // those the server adds itself.
        for (size_t i = 0; i <= HttpSession::maxHeaderLines; ++i) res.set_header("X-H" + std::to_string(i), "v");
        res.set_content("x", "text/plain");
    });
    local.server.Get("/longHeader", [&](const httplib::Request&, httplib::Response& res) {
        // Long lines add up past the byte bound well before the line bound.
        for (size_t i = 0; i < 40; ++i) res.set_header("X-L" + std::to_string(i), std::string(8000, 'h'));
        res.set_content("x", "text/plain");
    });
    local.start();
    HttpSession session(HttpSession::Options{});  // no idle limit to trip on a busy machine

    HttpRequest request;
    request.url = local.url("/ok");
    request.maxBodyBytes = 3000;
    EXPECT_EQ(session.send(request).body, big);  // exactly the bound is fine
    // One byte less than the body is enough to turn success into tooLarge; the answer is not
    // shortened as an error body would be.
    request.maxBodyBytes = 2999;
    EXPECT_EQ(failureKind(session, request), Kind::tooLarge);
    // The stream form leaves bounds to its sink.
    size_t streamed = 0;
    // The request still has the bound of 2999, yet all 3000 bytes arrive. The sink is given the
    // status with each chunk, so it can judge before keeping any bytes.
    session.stream(request, [&](int status, std::string_view chunk) {
        EXPECT_EQ(status, 200);
        streamed += chunk.size();
        return true;
    });
    EXPECT_EQ(streamed, big.size());

    HttpRequest error;
    error.url = local.url("/error");
    error.maxBodyBytes = 10;  // bounds success bodies only
    HttpResponse answer = session.send(error);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body.size(), HttpSession::maxErrorBodyBytes);

    // Both paths end in the same kind, although one exceeds the number of lines and the other the
    // bytes: 40 lines of 8000 make 320,000.
    for (const char* path : {"/headers", "/longHeader"}) {
        HttpRequest headers;
        headers.url = local.url(path);
        EXPECT_EQ(failureKind(session, headers), Kind::tooLarge) << path;
    }
}

TEST(HttpSessionTest, SharedSessionIsOneInstance) {
    LocalServer local;
    local.server.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    local.start();
    // Comparing addresses shows that both calls return the same object, not two equal ones.
    EXPECT_EQ(&HttpSession::shared(), &HttpSession::shared());
    // Closed after the answer: the shared session outlives this test's server.
    HttpRequest request{"GET", local.url("/ok"), {{"Connection", "close"}}};
    EXPECT_EQ(HttpSession::shared().send(request).body, "ok");
}

}  // namespace
}  // namespace tarvel
