#include "CloudAccess/LoopbackListener.h"

#include "Platform/Encoding.h"
#include "Platform/SecureRandom.h"
#include "Platform/Strings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace tarvel {

namespace {

using Clock = std::chrono::steady_clock;

// One accepted client. The deadline is set at accept and arriving bytes do not extend it, so
// sending slowly does not buy more time. The buffer gathers input across rounds until the header
// block is complete.
struct Connection {
    int fd;
    Clock::time_point deadline;
    std::string buffer;
};

constexpr const char* kClosePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>tarvel drive</title></head>"
    "<body style=\"font-family:sans-serif;text-align:center;margin-top:4em\">"
    "<p>tarvel drive got the answer. you can close this tab.</p></body></html>";

// Each line in `headers` must bring its own CRLF, because Content-Type is glued straight onto it.
// This runs on the loop's thread, so other connections wait while a send blocks.
void answer(int fd, int status, const char* reason, const std::string& type, const std::string& body,
            const std::string& headers = "") {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n" + headers + "Content-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    // The answer is small; a client that does not read it within a second loses it.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the process.
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
}

// The end of the header block, or npos while it is incomplete.
size_t headerEnd(const std::string& buffer) {
    size_t crlf = buffer.find("\r\n\r\n");
    size_t lf = buffer.find("\n\n");
    // npos is the largest size_t, so a terminator that is absent loses to one that was found.
    return std::min(crlf, lf);
}

}  // namespace

std::optional<std::string> LoopbackListener::getTarget(std::string_view line) {
    auto pieces = splitNonEmpty(line, ' ');
    if (pieces.size() < 2 || pieces[0] != "GET") return std::nullopt;
    return pieces[1];
}

LoopbackListener::LoopbackListener(Handler handler) : LoopbackListener(std::move(handler), Options{}) {}

LoopbackListener::LoopbackListener(Handler handler, Options options)
    : handler_(std::move(handler)), options_(options) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) throw std::system_error(errno, std::generic_category(), "loopback socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below writes the chosen one back into
    // addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The destructor does not run when a constructor throws, so the socket is closed here.
        // errno is saved first because close may overwrite it.
        int e = errno;
        ::close(listenFd_);
        throw std::system_error(e, std::generic_category(), "loopback listen");
    }
    port_ = ntohs(addr.sin_port);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        int e = errno;
        ::close(listenFd_);
        throw std::system_error(e, std::generic_category(), "loopback eventfd");
    }
    // Started last, since the loop uses both descriptors as soon as it runs.
    thread_ = std::jthread([this] { run(); });
}

LoopbackListener::~LoopbackListener() {
    stop();
    if (thread_.joinable()) thread_.join();
    ::close(wakeFd_);
}

void LoopbackListener::stop() {
    // The loop does not read the counter back, so the eventfd stays readable: a stop sent before
    // the loop reaches poll is not lost.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

std::string LoopbackListener::oneTimeRedirect(const std::string& location) {
    if (location.find_first_of("\r\n") != std::string::npos)
        throw std::invalid_argument("a redirect location holds a line end");
    std::string path = "/start/" + base64urlEncode(randomBytes(32));
    std::lock_guard lock(redirectMutex_);
    redirectPath_ = path;
    redirectLocation_ = location;
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::optional<std::string> LoopbackListener::takeRedirect(const std::string& target) {
    std::lock_guard lock(redirectMutex_);
    if (redirectPath_.empty() || target != redirectPath_) return std::nullopt;
    // Cleared under the same lock as the comparison, so two requests for the address cannot both
    // get the location.
    redirectPath_.clear();
    return std::exchange(redirectLocation_, {});
}

void LoopbackListener::run() {
    std::vector<Connection> connections;
    auto closeAll = [&] {
        for (auto& c : connections) ::close(c.fd);
        connections.clear();
        ::close(listenFd_);
        listenFd_ = -1;
    };

    while (true) {
        std::vector<pollfd> fds;
        fds.push_back({wakeFd_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        auto now = Clock::now();
        int timeout = -1;
        for (const auto& c : connections) {
            fds.push_back({c.fd, POLLIN, 0});
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now).count();
            // The cast drops the fraction of a millisecond, so one is added to keep poll from
            // waking just before the deadline: 250.7 ms left gives 251. An expired deadline gives
            // 1 instead of a negative timeout, which would wait without limit.
            int ms = static_cast<int>(std::max<int64_t>(left, 0)) + 1;
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        int ready = ::poll(fds.data(), fds.size(), timeout);
        // After EINTR the round goes on with no events, which still lets it check the deadlines.
        if (ready < 0 && errno != EINTR) break;
        if (fds[0].revents) break;  // stop()

        if (fds[1].revents & POLLIN) {
            while (true) {
                int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                if (connections.size() >= options_.maxConnections) {
                    ::close(connections.front().fd);
                    connections.erase(connections.begin());
                }
                connections.push_back({fd, Clock::now() + options_.readLimit, {}});
            }
        }

        now = Clock::now();
        bool done = false;
        std::vector<Connection> kept;
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            // Index into fds: connections added by this round's accept have no entry yet.
            short revents = i + 2 < fds.size() && fds[i + 2].fd == c.fd ? fds[i + 2].revents : 0;
            bool closeIt = false;
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                char chunk[2048];
                ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    // Zero means the peer closed its side. EAGAIN and EINTR only mean there is
                    // nothing to read yet, so the connection stays.
                    closeIt = !(n < 0 && (errno == EAGAIN || errno == EINTR));
                } else {
                    c.buffer.append(chunk, static_cast<size_t>(n));
                }
            }
            if (!closeIt && !done) {
                // A complete header block is tested for first, so it is served even when it is
                // late or over the limit. With the default limit, a buffer of exactly 16384 bytes
                // may still take one 2048-byte chunk and reach 18432 before it gets the 431.
                size_t end = headerEnd(c.buffer);
                if (end != std::string::npos) {
                    std::string line = c.buffer.substr(0, c.buffer.find('\n'));
                    if (line.ends_with('\r')) line.pop_back();
                    auto target = getTarget(line);
                    // The armed address is answered here without asking the handler, and the loop
                    // goes on waiting. Once it is used up, a request for it falls through to the
                    // handler like any other.
                    if (auto location = target ? takeRedirect(*target) : std::nullopt) {
                        answer(c.fd, 302, "Found", "text/plain", "", "Location: " + *location + "\r\nReferrer-Policy: no-referrer\r\n");
                    } else if (handler_(line)) {
                        answer(c.fd, 200, "OK", "text/html; charset=utf-8", kClosePage);
                        // Set after the handler has returned and the page was sent, so a thread
                        // woken by the handler may still read false for a moment.
                        matched_ = true;
                        // Connections after this one are no longer examined; they move to `kept`
                        // so that closeAll closes them.
                        done = true;
                    } else {
                        answer(c.fd, 404, "Not Found", "text/plain", "not found\n");
                    }
                    closeIt = true;
                } else if (c.buffer.size() > options_.maxHeaderBytes) {
                    answer(c.fd, 431, "Request Header Fields Too Large", "text/plain", "too large\n");
                    closeIt = true;
                } else if (now >= c.deadline) {
                    closeIt = true;
                }
            }
            if (closeIt)
                ::close(c.fd);
            else
                kept.push_back(std::move(c));
        }
        connections = std::move(kept);
        if (done) break;
    }
    closeAll();
}

}  // namespace tarvel
