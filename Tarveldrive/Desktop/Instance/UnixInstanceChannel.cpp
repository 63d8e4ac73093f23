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

#include <cerrno>
#include <cstring>
#include <string>

namespace tarvel::app {
namespace fs = std::filesystem;

namespace {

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
    if (path.native().size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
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
    int fd = ::open(pidFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    std::string pid = std::to_string(::getpid()) + "\n";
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
    if (!peerIsThisUser(fd)) {
        appLog().error("refused the instance socket of another user");
        return Answer::unreachable;
    }
    if (!writeAll(fd, request.encode() + "\n")) return Answer::unreachable;
    ::shutdown(fd, SHUT_WR);
    auto reply = readLine(fd, 64);
    if (reply == "taken") return Answer::taken;
    if (reply == "quitting") return Answer::quitting;
    return Answer::unreachable;
}

void UnixInstanceChannel::listen(std::function<void(InstanceRequest)> handler) {
    std::lock_guard lock(mutex_);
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
    listenFd_ = fd;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    listener_ = std::thread([this, handler = std::move(handler)] {
        nameThisThread("td-instance");
        serve(handler);
    });
}

void UnixInstanceChannel::serve(std::function<void(InstanceRequest)> handler) {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client, handler);
        ::close(client);
    }
}

void UnixInstanceChannel::answer(int client, const std::function<void(InstanceRequest)>& handler) {
    if (!peerIsThisUser(client)) return;  // another user's process is not heard at all
    setLimit(client, kExchangeLimit);
    auto line = readLine(client, InstanceRequest::kMaxLineBytes);
    if (!line) return;
    if (quitting_) {
        writeAll(client, "quitting\n");
        return;
    }
    auto request = InstanceRequest::decode(*line);
    if (!request) return;
    writeAll(client, "taken\n");
    handler(std::move(*request));
}

}  // namespace tarvel::app
