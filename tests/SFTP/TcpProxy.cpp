/*
 * Forwards TCP connections between a loopback listener and a local port, holding each chunk back
 * for a set delay. acceptLoop() runs on its own thread, connects to the target for a new client
 * and starts two pump() threads per Link, one per direction. The test steers the pumps through
 * atomic flags in the Link, while mutex_ guards the list of links. Links stay listed until the
 * destructor, which joins the acceptor first so that none can be added during teardown.
 */
#include "SFTP/TcpProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <stdexcept>
#include <string>

namespace tarvel::testing {

using Steady = std::chrono::steady_clock;

struct TcpProxy::Link {
    int client = -1;
    int server = -1;
    std::atomic<bool> frozen{false};
    std::atomic<bool> closed{false};
    // Set once the client-to-server pump has returned, whether after the client's end of stream, a
    // failed send or close().
    std::atomic<bool> clientEnded{false};
    std::thread up, down;

    void close() {
        // Shutting the sockets down wakes a pump blocked in read() or send(). The descriptors stay
        // open until ~Link() has joined both threads, so their numbers cannot be reused under a
        // running pump.
        closed = true;
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }
    ~Link() {
        close();
        if (up.joinable()) up.join();
        if (down.joinable()) down.join();
        ::close(client);
        ::close(server);
    }
};

namespace {

void pump(TcpProxy* /*unused*/, std::atomic<bool>& frozen, std::atomic<bool>& closed, int from, int to,
          std::chrono::milliseconds delay) {
    std::deque<std::pair<Steady::time_point, std::string>> queue;
    std::vector<char> buffer(256 * 1024);
    bool ended = false;
    while (!closed) {
        if (frozen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        int timeout = 50;
        if (!queue.empty()) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(queue.front().first - Steady::now()).count();
            // Waits for the oldest chunk, but at most 50 ms so that the flags are seen soon: due
            // in 120 ms gives 50, due in 7 ms gives 7, overdue gives 0.
            timeout = static_cast<int>(std::max<long>(0, std::min<long>(wait, 50)));
        }
        if (!ended) {
            pollfd p{from, POLLIN, 0};
            if (::poll(&p, 1, timeout) > 0) {
                ssize_t n = ::read(from, buffer.data(), buffer.size());
                if (n <= 0) ended = true;
                else queue.emplace_back(Steady::now() + delay, std::string(buffer.data(), static_cast<size_t>(n)));
            }
        } else if (queue.empty()) {
            // The source has ended and its bytes are delivered, so the end is passed on as a
            // half-close below; the other direction keeps running.
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
        }
        while (!queue.empty() && queue.front().first <= Steady::now() && !frozen) {
            const std::string& bytes = queue.front().second;
            size_t sent = 0;
            while (sent < bytes.size()) {
                // send() may take only part of the chunk, hence the loop. MSG_NOSIGNAL turns a
                // vanished receiver into an error instead of a SIGPIPE, which would end the test
                // process.
                ssize_t n = ::send(to, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    closed = true;
                    break;
                }
                sent += static_cast<size_t>(n);
            }
            queue.pop_front();
        }
    }
    ::shutdown(to, SHUT_WR);
}

}  // namespace

TcpProxy::TcpProxy(int targetPort, std::chrono::milliseconds delay) : target_(targetPort), delay_(delay) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("the proxy cannot listen");
    // The bind asked for port 0, so the system chose one, and getsockname() has written it into
    // `a`.
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TcpProxy::~TcpProxy() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listenFd_);
    std::lock_guard lock(mutex_);
    links_.clear();
}

void TcpProxy::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(target_));
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            ::close(server);
            continue;
        }
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Counted only after the target accepted, so a failed connect does not show in
        // connections().
        ++accepted_;
        auto link = std::make_shared<Link>();
        link->client = client;
        link->server = server;
        Link* raw = link.get();
        // The threads get a plain pointer, because a shared_ptr would let them keep their own link
        // alive. ~Link() joins them before the members go.
        link->up = std::thread([this, raw] {
            pump(this, raw->frozen, raw->closed, raw->client, raw->server, delay_);
            raw->clientEnded = true;
        });
        link->down = std::thread([this, raw] { pump(this, raw->frozen, raw->closed, raw->server, raw->client, delay_); });
        std::lock_guard lock(mutex_);
        links_.push_back(std::move(link));
    }
}

void TcpProxy::freeze() {
    std::lock_guard lock(mutex_);
    for (auto& link : links_) link->frozen = true;
}

int TcpProxy::open() {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (auto& link : links_) n += link->clientEnded ? 0 : 1;
    return n;
}

void TcpProxy::drop() {
    std::lock_guard lock(mutex_);
    for (auto& link : links_) link->close();
}

}  // namespace tarvel::testing
