#include "Tarveldrive/Model/Connect/PickListener.h"

#include "CloudAccess/PickRedirect.h"
#include "Platform/FileOps.h"
#include "Platform/UnicodeText.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <utility>

namespace tarvel::app {

namespace {

constexpr std::string_view kPagePrefix =
    "<meta charset=utf-8><body style='font:16px -apple-system;margin:15vh auto;max-width:28em;text-align:center'>";
constexpr std::string_view kPageSuffix = ". you can close this tab and go back to tarvel drive.";

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

struct PickListener::Connection {
    int fd = -1;
    Duration deadline{};
    std::string buffer;
    bool answered = false;  // the answer is out; only reading to the end before closing
};

PickListener::PickListener(Clock& clock) : clock_(clock), state_(FileOps::uuidString()) {}

PickListener::~PickListener() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (attached_) clock_.detach(*this);
    wake();
    if (thread_.joinable()) thread_.join();
    closeFd(listenFd_);
    closeFd(wakeFd_);
}

std::string PickListener::pageBody(std::string_view word) {
    return std::string(kPagePrefix) + std::string(word) + std::string(kPageSuffix);
}

std::string PickListener::answer(std::string_view status, std::string_view body) {
    std::string out = "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: text/html\r\nContent-Length: ";
    out += std::to_string(body.size());
    out += "\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

PickListener::Step PickListener::step(std::string_view buffered, size_t from, std::string_view state) {
    Step out;
    size_t end = buffered.find("\r\n", std::min(from, buffered.size()));
    if (end == std::string_view::npos) {
        if (buffered.size() > maxRequestBytes) out.action = Step::Action::drop;
        return out;
    }
    out.action = Step::Action::answer;
    auto parsed = PickRedirect::parse(repairedUTF8(buffered.substr(0, end)), state);
    if (!parsed) {
        out.reply = answer("404 Not Found", "not found");
    } else if (parsed->cancelled) {
        out.reply = answer("200 OK", pageBody("nothing was picked"));
        out.outcome = Outcome{Outcome::Kind::cancelled, {}, {}};
    } else {
        out.reply = answer("200 OK", pageBody("done"));
        out.outcome = Outcome{Outcome::Kind::picked, parsed->ids, {}};
    }
    return out;
}

uint16_t PickListener::start() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) fail("eventfd");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fail("bind");
    if (::listen(listenFd_, 16) != 0) fail("listen");
    if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) fail("getsockname");
    {
        std::lock_guard lock(mutex_);
        earliest_ = clock_.now() + pickLimit;
        running_ = true;
    }
    clock_.attach(*this);
    attached_ = true;
    thread_ = std::thread([this] { run(); });
    return ntohs(addr.sin_port);
}

void PickListener::whenFinished(std::function<void(const Outcome&)> done) {
    std::unique_lock lock(mutex_);
    if (result_) {
        Outcome outcome = *result_;
        lock.unlock();
        done(outcome);
        return;
    }
    done_ = std::move(done);
}

std::optional<PickListener::Outcome> PickListener::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

void PickListener::cancel() { finish(Outcome{}); }

void PickListener::finish(Outcome outcome) {
    std::function<void(const Outcome&)> done;
    {
        std::lock_guard lock(mutex_);
        if (result_) return;
        result_ = outcome;
        done = std::exchange(done_, {});
    }
    wake();  // the thread stops listening
    if (done) done(outcome);
}

void PickListener::wake() const {
    if (wakeFd_ < 0) return;
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

std::optional<Duration> PickListener::nextDeadline() const {
    std::lock_guard lock(mutex_);
    return earliest_;
}

void PickListener::drain() {
    // Lets the thread look at the clock once more and waits until it has: a timer
    // due by now has then fired.
    std::unique_lock lock(mutex_);
    if (!running_) return;
    uint64_t ask = ++asked_;
    lock.unlock();
    wake();
    lock.lock();
    processed_.wait(lock, [&] { return answered_ >= ask || !running_; });
}

void PickListener::run() {
    std::vector<Connection> connections;
    Duration pickDeadline;
    {
        std::lock_guard lock(mutex_);
        pickDeadline = *earliest_;
    }
    std::vector<pollfd> fds;
    std::string chunk(readBytes, '\0');
    for (;;) {
        uint64_t seen;
        bool finished;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            seen = asked_;
            finished = result_.has_value();
        }
        const Duration now = clock_.now();
        if (!finished && now >= pickDeadline) {
            finish(Outcome{});
            finished = true;
        }
        if (finished) closeFd(listenFd_);

        // Connections past their time go without an answer.
        std::erase_if(connections, [&](Connection& c) {
            if (now < c.deadline) return false;
            ::close(c.fd);
            return true;
        });

        // New connections.
        if (listenFd_ >= 0) {
            for (;;) {
                int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                if (connections.size() >= maxConnections) {
                    ::close(fd);
                    continue;
                }
                connections.push_back(Connection{fd, clock_.now() + connectionLimit, {}, false});
            }
        }

        // Every connection is read each round (the sockets do not block), so what a
        // peer sent before a clock hand-off is served in that same round.
        for (auto it = connections.begin(); it != connections.end();) {
            Connection& c = *it;
            bool drop = false;
            ssize_t n = ::recv(c.fd, chunk.data(), chunk.size(), 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                ++it;
                continue;
            }
            if (n <= 0) drop = true;
            else if (c.answered) {
                // Reading the rest, so closing never resets the answer away.
            } else {
                size_t from = c.buffer.empty() ? 0 : c.buffer.size() - 1;
                c.buffer.append(chunk.data(), static_cast<size_t>(n));
                Step next = step(c.buffer, from, state_);
                if (next.action == Step::Action::drop) {
                    drop = true;
                } else if (next.action == Step::Action::answer) {
                    ::send(c.fd, next.reply.data(), next.reply.size(), MSG_NOSIGNAL);
                    ::shutdown(c.fd, SHUT_WR);
                    c.answered = true;
                    std::string().swap(c.buffer);
                    if (next.outcome) {
                        finish(std::move(*next.outcome));
                        finished = true;
                        closeFd(listenFd_);
                    }
                }
            }
            if (drop) {
                ::close(c.fd);
                it = connections.erase(it);
            } else {
                ++it;
            }
        }

        std::optional<Duration> earliest;
        if (!finished) earliest = pickDeadline;
        for (const Connection& c : connections)
            if (!earliest || c.deadline < *earliest) earliest = c.deadline;
        {
            std::lock_guard lock(mutex_);
            earliest_ = earliest;
            answered_ = seen;
        }
        processed_.notify_all();

        fds.clear();
        fds.push_back(pollfd{wakeFd_, POLLIN, 0});
        fds.push_back(pollfd{listenFd_, static_cast<short>(listenFd_ >= 0 ? POLLIN : 0), 0});
        for (const Connection& c : connections) fds.push_back(pollfd{c.fd, POLLIN, 0});
        int timeout = -1;
        if (earliest) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*earliest - clock_.now()).count();
            timeout = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents) {
            uint64_t count;
            [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
        }
    }
    for (Connection& c : connections) ::close(c.fd);
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    processed_.notify_all();
}

}  // namespace tarvel::app
