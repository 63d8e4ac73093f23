#include "Platform/Notices.h"

#include "Platform/Locations.h"
#include "Platform/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tarvel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "com.tarveldrive.";

const Logger& log() {
    static const Logger logger(kCoreSubsystem, "notices");
    return logger;
}

std::system_error lastError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

// The watcher thread and the observation share this, so an observation destroyed from
// inside its own callback can let the thread finish on its own.
struct WatchState {
    std::string name;
    std::function<void()> callback;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stopped{false};

    ~WatchState() {
        if (inotifyFd >= 0) ::close(inotifyFd);
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

// Reads every queued event; true when one of them is a post of the watched name (or
// the queue overflowed, which may have dropped one).
bool drainEvents(WatchState& state) {
    alignas(inotify_event) char buffer[8192];
    bool hit = false;
    for (;;) {
        ssize_t n = ::read(state.inotifyFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EAGAIN: drained
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->mask & IN_Q_OVERFLOW) hit = true;
            else if (event->len > 0 && state.name == event->name) hit = true;
            p += sizeof(inotify_event) + event->len;
        }
    }
    return hit;
}

void watch(std::shared_ptr<WatchState> state) {
    pollfd fds[2] = {{state->inotifyFd, POLLIN, 0}, {state->wakeFd, POLLIN, 0}};
    while (!state->stopped.load()) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log().error("notices: cannot wait for {}: {}", pub(state->name), pub(std::strerror(errno)));
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
        // Everything queued so far is answered by one call: that is the coalescing.
        if (!drainEvents(*state) || state->stopped.load()) continue;
        try {
            state->callback();
        } catch (const std::exception& e) {
            log().error("notices: observer of {} failed: {}", pub(state->name), why(e.what()));
        } catch (...) {
            log().error("notices: observer of {} failed", pub(state->name));
        }
    }
}

class Watcher final : public NoticeObservation {
public:
    explicit Watcher(std::shared_ptr<WatchState> state) : state_(std::move(state)), thread_(watch, state_) {}

    ~Watcher() override {
        state_->stopped.store(true);
        uint64_t one = 1;
        ssize_t written = ::write(state_->wakeFd, &one, sizeof one);
        (void)written;  // an eventfd counter only fails when full, which still wakes
        if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
        else thread_.join();
    }

    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    std::shared_ptr<WatchState> state_;
    std::thread thread_;
};

}  // namespace

namespace Notices {

bool isValidName(const std::string& name) {
    if (name.size() <= kPrefix.size() || name.size() > 200 || name.compare(0, kPrefix.size(), kPrefix) != 0)
        return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

fs::path folder() { return Locations::current().runtime / "notices"; }

void post(const std::string& name) {
    if (!isValidName(name)) {
        log().error("notices: refused to post an invalid name");
        return;
    }
    fs::path dir = folder();
    try {
        createPrivateDirectories(dir);
    } catch (const std::exception& e) {
        log().error("notices: cannot post {}: {}", pub(name), why(e.what()));
        return;
    }
    // Closing a file opened for writing is the event observers wait for.
    fs::path file = dir / name;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        log().error("notices: cannot post {}: {}", pub(name), pub(std::strerror(errno)));
        return;
    }
    ::close(fd);
}

std::unique_ptr<NoticeObservation> observe(const std::string& name, std::function<void()> callback) {
    if (!isValidName(name)) throw std::invalid_argument("not a valid notice name: " + name);
    fs::path dir = folder();
    createPrivateDirectories(dir);

    auto state = std::make_shared<WatchState>();
    state->name = name;
    state->callback = std::move(callback);
    state->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (state->inotifyFd < 0) throw lastError("cannot watch notices");
    if (::inotify_add_watch(state->inotifyFd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR) < 0)
        throw lastError("cannot watch notices");
    state->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->wakeFd < 0) throw lastError("cannot watch notices");
    return std::make_unique<Watcher>(std::move(state));
}

}  // namespace Notices
}  // namespace tarvel
