/*
 * Lets one running copy hold a claim and lets later launches hand it their requests over a local
 * socket. claim takes a file lock, and listen needs that claim before it replaces the socket and
 * starts the thread that runs serve. That thread polls the listening socket, an eventfd for
 * stopping and the open clients, collects each line with readSome and passes it to answer. send is
 * the other side: it connects, writes one line and turns the reply, or any failure, into an
 * Answer. The quitting flag is atomic because it is set from outside that thread.
 */
#include "Tarveldrive/Desktop/Instance/UnixInstanceChannel.h"

#include "TarvelCore/Platform/Locations.h"
#include "TarvelCore/Platform/ThreadName.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tarvel::app {
namespace fs = std::filesystem;

namespace {

// Bounds each single send or receive, not the whole exchange. On Linux the send limit also covers
// a connect waiting on a full backlog, so it is set before connecting.
void setLimit(int fd, std::chrono::seconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool peerIsThisUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool addressOf(const fs::path& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // The path and its closing zero must both fit: with the 108 bytes Linux gives sun_path, 107
    // characters pass and 108 are refused rather than cut to a different path.
    if (path.native().size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; a plain send would raise
        // SIGPIPE, which ends the process by default. A short send just loops on the rest.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads up to the first line end; none when the peer stops, the limit passes or the
// line grows past `limit` bytes.
std::optional<std::string> readLine(int fd, size_t limit) {
    std::string line;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        line.append(buffer, static_cast<size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
        if (line.size() > limit) return std::nullopt;
    }
}

}  // namespace

UnixInstanceChannel::UnixInstanceChannel(fs::path folder)
    : folder_(folder.empty() ? Locations::current().runtime : std::move(folder)) {}

// The thread polls these descriptors, so it is woken and joined before they are closed. The lock
// goes last, so another copy can claim only after this one's listening socket is closed. Both
// files stay on disk for the next copy to reuse or replace.
UnixInstanceChannel::~UnixInstanceChannel() {
    if (listener_.joinable()) {
        uint64_t one = 1;
        [[maybe_unused]] auto w = ::write(wakeFd_, &one, sizeof one);
        listener_.join();
    }
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

bool UnixInstanceChannel::folderSafe() {
    try {
        createPrivateDirectories(folder_);
    } catch (const std::exception&) {
        return false;
    }
    struct stat st {};
    // lstat judges a symbolic link itself, so a link to a folder fails S_ISDIR. The mask 077
    // covers group and others: 0700 passes, while 0750 leaves 050 and is refused.
    if (::lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        appLog().error("the instance folder {} is not a private folder of this user", pub(folder_.string()));
        return false;
    }
    return true;
}

bool UnixInstanceChannel::claim() {
    std::lock_guard lock(mutex_);
    if (lockFd_ >= 0) return true;
    if (!folderSafe()) return false;
    const fs::path pidFile = folder_ / "tarveldrive.pid";
    // Opened without O_TRUNC because the lock isn't held yet, and truncating here would wipe the
    // running copy's process id. O_CLOEXEC keeps the lock from passing to programs this one
    // starts.
    int fd = ::open(pidFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // The kernel drops the lock when its holder dies, so a leftover pid file doesn't block a new
    // claim. LOCK_NB makes a held lock an immediate false.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    // A failed write is ignored: the lock decides who runs, not the number in the file.
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]] auto w = ::pwrite(fd, pid.data(), pid.size(), 0);
    lockFd_ = fd;
    return true;
}

InstanceChannel::Answer UnixInstanceChannel::send(const InstanceRequest& request) {
    if (!folderSafe()) return Answer::unreachable;
    sockaddr_un addr;
    if (!addressOf(socketPath(), addr)) return Answer::unreachable;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Answer::unreachable;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    setLimit(fd, kExchangeLimit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Answer::unreachable;
    // Checked before anything is written, so the request's contents don't reach another user's
    // listener.
    if (!peerIsThisUser(fd)) {
        appLog().error("refused the instance socket of another user");
        return Answer::unreachable;
    }
    if (!writeAll(fd, request.encode() + "\n")) return Answer::unreachable;
    ::shutdown(fd, SHUT_WR);
    auto reply = readLine(fd, 64);
    // An empty optional equals neither word, so a timeout, a closed connection or an unknown reply
    // all end as unreachable.
    if (reply == "taken") return Answer::taken;
    if (reply == "quitting") return Answer::quitting;
    return Answer::unreachable;
}

void UnixInstanceChannel::listen(std::function<void(InstanceRequest)> handler) {
    std::lock_guard lock(mutex_);
    // Does nothing without a claim, since the unlink below would otherwise take away a running
    // copy's socket. A second call while the thread runs is ignored too.
    if (lockFd_ < 0 || listener_.joinable()) return;
    sockaddr_un addr;
    if (!addressOf(socketPath(), addr)) return;
    // A socket left by a copy that died is stale: the lock proves nobody serves it.
    ::unlink(socketPath().c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(socketPath().c_str(), 0600) != 0 ||
        ::listen(fd, 16) != 0) {
        appLog().error("couldn't listen on the instance socket: {}", pub(std::string(std::strerror(errno))));
        ::close(fd);
        return;
    }
    // Both descriptors are stored before the thread starts, because serve reads them without the
    // mutex.
    listenFd_ = fd;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    listener_ = std::thread([this, handler = std::move(handler)] {
        nameThisThread("td-instance");
        serve(handler);
    });
}

namespace {

// One connection being heard: what it sent so far and when it must have finished.
struct Pending {
    int fd;
    std::string line;
    std::chrono::steady_clock::time_point deadline;
};

}  // namespace

// Clients are heard side by side on this one thread, each only for kReadLimit and at
// most kMaxPending at once, so connections that send nothing (from any process of
// this user) cannot hold up a launch handing over its URLs.
void UnixInstanceChannel::serve(std::function<void(InstanceRequest)> handler) {
    using Clock = std::chrono::steady_clock;
    // Kept in order of arrival, and all get the same time limit, so index 0 is the longest
    // waiting.
    std::vector<Pending> pending;
    auto drop = [&](size_t i) {
        ::close(pending[i].fd);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    };
    struct CloseAll {
        std::vector<Pending>& pending;
        ~CloseAll() {
            for (auto& p : pending) ::close(p.fd);
        }
    } closeAll{pending};
    std::vector<pollfd> fds;
    for (;;) {
        // Rebuilt on each turn: slot 0 is the listening socket, slot 1 the wake-up, and slot i + 2
        // belongs to pending[i].
        fds.assign({{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}});
        for (auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
        int timeout = -1;
        if (!pending.empty()) {
            auto first = pending.front().deadline;
            for (auto& p : pending) first = std::min(first, p.deadline);
            // Rounded up so that 0.4 ms left becomes 1 ms; rounding down would give 0 and spin
            // until the deadline. With nobody pending the timeout stays -1 and poll sleeps until
            // something happens.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(first - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, kReadLimit.count() * 1000));
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        // Hear the connections already open first, from the last so erasing keeps the
        // indices of those not yet looked at.
        for (size_t i = pending.size(); i-- > 0;) {
            if (fds[i + 2].revents == 0) continue;
            // `continue` moves on to the next connection and keeps this one; `break` leaves just
            // the switch and falls through to the drop.
            switch (readSome(pending[i].fd, pending[i].line)) {
            case Read::more:
                continue;
            case Read::line:
                answer(pending[i].fd, pending[i].line, handler);
                break;
            case Read::failed:
                break;
            }
            drop(i);
        }
        // Deadlines are checked after reading, so a line that arrived in time to be read this turn
        // is still answered.
        const auto now = Clock::now();
        for (size_t i = pending.size(); i-- > 0;)
            if (pending[i].deadline <= now) drop(i);
        // Accepting comes last because a new entry has no slot in this turn's `fds`. Further
        // clients wait in the backlog, which makes the next poll return at once.
        if (fds[0].revents & POLLIN) {
            int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) continue;
            if (!peerIsThisUser(client)) {  // another user's process is not heard at all
                ::close(client);
                continue;
            }
            // When full, the longest waiting goes: a launch connects, writes and waits,
            // so the newest is the likeliest to be one.
            if (pending.size() >= kMaxPending) drop(0);
            pending.push_back({client, {}, now + kReadLimit});
        }
    }
}

// Reads what is there without waiting and adds it to the caller's `line`, so a request sent in
// pieces is joined over several turns. An end of stream before the line end counts as failed.
UnixInstanceChannel::Read UnixInstanceChannel::readSome(int fd, std::string& line) {
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::more;
        if (n <= 0) return Read::failed;
        line.append(buffer, static_cast<size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            // Measured again after the cut, because one chunk can bring both the excess bytes and
            // the line end. Anything after the line end is discarded.
            return line.size() > InstanceRequest::kMaxLineBytes ? Read::failed : Read::line;
        }
        if (line.size() > InstanceRequest::kMaxLineBytes) return Read::failed;
    }
}

void UnixInstanceChannel::answer(int client, const std::string& line,
                                 const std::function<void(InstanceRequest)>& handler) {
    // The answer is one short word into a fresh socket's buffer: it never waits.
    if (quitting_) {
        ::send(client, "quitting\n", 9, MSG_NOSIGNAL | MSG_DONTWAIT);
        return;
    }
    auto request = InstanceRequest::decode(line);
    // No answer is sent for a line that doesn't decode; the caller closes the connection and the
    // sender ends with unreachable.
    if (!request) return;
    ::send(client, "taken\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Called after the answer so the sender doesn't wait for the work. It runs on the listener
    // thread, so no other client is heard until it returns.
    handler(std::move(*request));
}

}  // namespace tarvel::app
