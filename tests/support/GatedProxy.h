// Test support: a loopback TCP proxy in front of a server whose gate can be shut, so
// that new connections are accepted but get no byte through (a login hangs at its
// first round trip) until the gate opens again. Connections forwarded before stay as
// they are. The destructor opens the gate, ends every connection and joins.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvel::testing {

// One thread accepts and each connection has a thread of its own. mutex_ guards the two flags and,
// while the acceptor runs, both lists; the counters are atomic so that tests can read them without
// it.
class GatedProxy {
public:
    explicit GatedProxy(int targetPort) : target_(targetPort) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in addr is left at zero, so the system picks a free one and getsockname reads
        // it back.
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("the gated proxy cannot listen");
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~GatedProxy() {
        {
            // Order matters. The flags free threads waiting at the gate, and the shutdowns wake
            // those blocked in poll, read or write.
            std::lock_guard lock(mutex_);
            stopping_ = true;
            held_ = false;
            for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
        }
        changed_.notify_all();
        ::shutdown(listener_, SHUT_RDWR);
        // The acceptor is joined first because it alone adds to pipes_; after that the list can be
        // walked without the lock. Descriptors are closed only once no thread can still use them.
        acceptor_.join();
        for (std::thread& t : pipes_) t.join();
        for (int fd : sockets_) ::close(fd);
        ::close(listener_);
    }
    GatedProxy(const GatedProxy&) = delete;
    GatedProxy& operator=(const GatedProxy&) = delete;

    int port() const { return port_; }
    // Affects connections that have not yet passed the wait in serve; those beyond it never look
    // at the flag again.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Connections accepted so far, and those let through to the server.
    int accepted() const { return accepted_; }
    // Counted once the connection to the server succeeds. A client arriving at a shut gate raises
    // accepted() to 1 and leaves this at 0.
    int forwarded() const { return forwarded_; }

private:
    void acceptLoop() {
        for (;;) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            std::lock_guard lock(mutex_);
            // Checked under the lock that also covers the push: either the destructor finds this
            // socket in the list, or this thread sees stopping_ and closes it.
            if (stopping_) {
                ::close(client);
                return;
            }
            ++accepted_;
            sockets_.push_back(client);
            pipes_.emplace_back([this, client] { serve(client); });
        }
    }

    void serve(int client) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !held_ || stopping_; });
            if (stopping_) return;
        }
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(target_));
        {
            std::lock_guard lock(mutex_);
            // Listed before connecting, so the destructor can find it and closes it even if the
            // connection fails.
            sockets_.push_back(server);
        }
        if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::shutdown(client, SHUT_RDWR);
            return;
        }
        ++forwarded_;
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[65536];
        for (;;) {
            // Waits without a limit; a shutdown from the destructor is what ends an idle
            // connection.
            if (::poll(fds, 2, -1) < 0) break;
            bool done = false;
            for (int i = 0; i < 2 && !done; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                // The end of either side ends both directions; there is no half-closed state.
                if (n <= 0) {
                    done = true;
                    break;
                }
                // A write may take only part: of 10000 bytes read, if 6000 go out, the next round
                // sends the remaining 4000.
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t w = ::write(fds[1 - i].fd, buffer + sent, static_cast<size_t>(n - sent));
                    if (w <= 0) {
                        done = true;
                        break;
                    }
                    sent += w;
                }
            }
            if (done) break;
        }
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }

    const int target_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool stopping_ = false;
    // Holds both ends of the connections until destruction. Closing one earlier would let its
    // number be reused, and the destructor's shutdown could then hit an unrelated descriptor.
    std::vector<int> sockets_;
    std::vector<std::thread> pipes_;
    std::atomic<int> accepted_{0};
    std::atomic<int> forwarded_{0};
};

}  // namespace tarvel::testing
