// A loopback TCP proxy that adds a fixed delay to every byte in each direction, to
// stand in for a distant server in the read benchmarks.
//
//   delay-proxy TARGET_PORT DELAY_MS
//
// Listens on 127.0.0.1 (a free port, printed on one line) and forwards every
// connection to 127.0.0.1:TARGET_PORT. Each direction holds at most 64 MiB in
// transit. Runs until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kInTransit = 64 * 1024 * 1024;

// One direction: bytes read from `from` are written to `to` `delay` after arrival.
class Pipe {
public:
    Pipe(int from, int to, std::chrono::milliseconds delay) : from_(from), to_(to), delay_(delay) {}

    void run() {
        std::thread sender([this] { send(); });
        std::string buffer(256 * 1024, '\0');
        for (;;) {
            ssize_t n = ::read(from_, buffer.data(), buffer.size());
            if (n <= 0) break;
            std::unique_lock lock(mutex_);
            room_.wait(lock, [&] { return bytes_ < kInTransit; });
            queue_.push_back({Clock::now() + delay_, buffer.substr(0, static_cast<size_t>(n))});
            bytes_ += static_cast<size_t>(n);
            ready_.notify_one();
        }
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_one();
        sender.join();
    }

private:
    struct Packet {
        Clock::time_point due;
        std::string bytes;
    };

    void send() {
        for (;;) {
            Packet p;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
                if (queue_.empty()) break;
                p = std::move(queue_.front());
                queue_.pop_front();
                bytes_ -= p.bytes.size();
                room_.notify_one();
            }
            std::this_thread::sleep_until(p.due);
            std::string_view rest = p.bytes;
            while (!rest.empty()) {
                ssize_t n = ::write(to_, rest.data(), rest.size());
                if (n <= 0) {
                    ::shutdown(from_, SHUT_RDWR);
                    return;
                }
                rest.remove_prefix(static_cast<size_t>(n));
            }
        }
        ::shutdown(to_, SHUT_WR);
    }

    int from_, to_;
    std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Packet> queue_;
    size_t bytes_ = 0;
    bool closed_ = false;
};

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void serve(int client, int targetPort, std::chrono::milliseconds delay) {
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target = loopback(targetPort);
    if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(client);
        ::close(server);
        return;
    }
    int one = 1;
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Pipe up(client, server, delay), down(server, client, delay);
    std::thread t([&] { up.run(); });
    down.run();
    t.join();
    ::close(client);
    ::close(server);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: delay-proxy TARGET_PORT DELAY_MS\n";
        return 2;
    }
    const int targetPort = std::stoi(argv[1]);
    const std::chrono::milliseconds delay(std::stol(argv[2]));
    // A peer that hangs up mid-transfer (a mount going while it still lists) must end
    // its own connection, not the whole proxy: a write to it fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(0);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 64) != 0) return 1;
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::cout << ntohs(a.sin_port) << std::endl;
    for (;;) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        std::thread([=] { serve(client, targetPort, delay); }).detach();
    }
}
