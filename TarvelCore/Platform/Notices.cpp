#include "Platform/Notices.h"

#include "Platform/Locations.h"
#include "Platform/Log.h"
#include "Platform/ThreadName.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvel {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "com.tarveldrive.";

const Logger& log() {
    static const Logger logger(kCoreSubsystem, "notices");
    return logger;
}

std::system_error lastError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

// One thread per process watches for every observation, on one inotify descriptor
// with a watch per notices folder: a post wakes that one thread, however many
// observers the process has. Never destroyed (the thread may run at exit); a forked
// child starts a fresh one, since it has none of the parent's threads.
class Watchers {
public:
    static Watchers& shared() {
        static const bool made = [] {
            current() = new Watchers;
            ::pthread_atfork(nullptr, nullptr, [] { current() = new Watchers; });
            return true;
        }();
        (void)made;
        return *current();
    }

    // Throws std::system_error when inotify or the folder's watch is unavailable.
    uint64_t add(const fs::path& dir, std::string name, std::function<void()> callback) {
        std::lock_guard lock(mutex_);
        if (inotifyFd_ < 0) {
            inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (inotifyFd_ < 0) throw lastError("cannot watch notices");
        }
        // The folder's existing watch when it has one.
        const int wd = ::inotify_add_watch(inotifyFd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
        if (wd < 0) throw lastError("cannot watch notices");
        if (!started_) {
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
        const uint64_t id = next_++;
        entries_.emplace(id, Entry{wd, std::move(name), std::make_shared<std::function<void()>>(std::move(callback))});
        return id;
    }

    // After this returns no call of the observation starts, and none runs unless it
    // was removed from inside its own call (or another observation's).
    void remove(uint64_t id) {
        std::unique_lock lock(mutex_);
        entries_.erase(id);
        if (std::this_thread::get_id() == thread_) return;
        finished_.wait(lock, [&] { return running_ != id; });
    }

private:
    struct Entry {
        int wd;
        std::string name;
        std::shared_ptr<std::function<void()>> callback;
    };

    static Watchers*& current() {
        static Watchers* watchers = nullptr;
        return watchers;
    }

    // Reads every queued event: the folders and names posted (every observation on
    // an overflow, which may have dropped some).
    bool drain(std::set<std::pair<int, std::string>>& hits) {
        alignas(inotify_event) char buffer[8192];
        bool overflow = false;
        for (;;) {
            ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // EAGAIN: drained
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                if (event->mask & IN_Q_OVERFLOW) overflow = true;
                else if (event->len > 0) hits.emplace(event->wd, std::string(event->name));
                p += sizeof(inotify_event) + event->len;
            }
        }
        return overflow;
    }

    void run() {
        nameThisThread("td-notices");
        int fd;
        {
            std::lock_guard lock(mutex_);
            thread_ = std::this_thread::get_id();
            fd = inotifyFd_;
        }
        pollfd p{fd, POLLIN, 0};
        for (;;) {
            if (::poll(&p, 1, -1) < 0) {
                if (errno == EINTR) continue;
                log().error("notices: cannot wait: {}", pub(std::strerror(errno)));
                return;
            }
            // Everything queued so far is answered by one call each: that is the
            // coalescing.
            std::set<std::pair<int, std::string>> hits;
            const bool all = drain(hits);
            std::vector<uint64_t> due;
            {
                std::lock_guard lock(mutex_);
                for (const auto& [id, entry] : entries_)
                    if (all || hits.count({entry.wd, entry.name})) due.push_back(id);
            }
            for (uint64_t id : due) call(id);
        }
    }

    void call(uint64_t id) {
        std::shared_ptr<std::function<void()>> callback;
        std::string name;
        {
            std::lock_guard lock(mutex_);
            auto entry = entries_.find(id);
            if (entry == entries_.end()) return;  // removed by an earlier call
            callback = entry->second.callback;
            name = entry->second.name;
            running_ = id;
        }
        try {
            (*callback)();
        } catch (const std::exception& e) {
            log().error("notices: observer of {} failed: {}", pub(name), why(e.what()));
        } catch (...) {
            log().error("notices: observer of {} failed", pub(name));
        }
        {
            std::lock_guard lock(mutex_);
            running_ = 0;
        }
        finished_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable finished_;
    int inotifyFd_ = -1;
    bool started_ = false;
    std::thread::id thread_;
    uint64_t next_ = 1;
    uint64_t running_ = 0;  // the observation whose callback runs now
    std::map<uint64_t, Entry> entries_;
};

class Watcher final : public NoticeObservation {
public:
    explicit Watcher(uint64_t id) : id_(id) {}
    ~Watcher() override { Watchers::shared().remove(id_); }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    uint64_t id_;
};

// Closing a file opened for writing is the event observers wait for. False (errno
// set) when the file cannot be opened.
bool touchNotice(const fs::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void writeNotice(const fs::path& file, const std::string& name) {
    if (!touchNotice(file)) log().error("notices: cannot post {}: {}", pub(name), pub(std::strerror(errno)));
}

// Posts of one notice: at once, or folded (postSoon): one within kFoldedFor of the
// last one written becomes one post at the end of that time, for all of the moment.
// A burst of uploads posting each step then wakes every observer in every process a
// few times a second, not a few times per file, and the last post of a burst still
// reaches them. Never destroyed (its thread may run at exit); a forked
// child starts a fresh one. Posts still waiting are written at exit.
class Posters {
public:
    static constexpr std::chrono::milliseconds kFoldedFor{50};

    static Posters& shared() {
        static const bool made = [] {
            current() = new Posters;
            ::pthread_atfork(nullptr, nullptr, [] { current() = new Posters; });
            std::atexit([] { current()->writeWaiting(); });
            return true;
        }();
        (void)made;
        return *current();
    }

    void writeNow(const fs::path& file, const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            written_[Key{file, name}] = Steady::now();
        }
        writeNotice(file, name);
    }

    void fold(const fs::path& file, const std::string& name) {
        const auto now = Steady::now();
        {
            std::lock_guard lock(mutex_);
            Key key{file, name};
            auto last = written_.find(key);
            if (last != written_.end() && now < last->second + kFoldedFor) {
                if (waiting_.emplace(key, last->second + kFoldedFor).second) {
                    if (!started_) {
                        std::thread([this] { run(); }).detach();
                        started_ = true;
                    }
                    changed_.notify_all();
                }
                return;
            }
            written_[key] = now;
            // Old entries go: a long-running process posts to few files, but a test
            // suite changes folders.
            if (written_.size() > 64)
                std::erase_if(written_, [&](const auto& e) { return now >= e.second + kFoldedFor; });
        }
        writeNotice(file, name);
    }

    // Writes every folded post at once.
    void writeWaiting() {
        std::map<Key, Steady::time_point> due;
        {
            std::lock_guard lock(mutex_);
            due.swap(waiting_);
            for (const auto& [key, at] : due) written_[key] = Steady::now();
        }
        for (const auto& [key, at] : due) touchNotice(key.first);
    }

private:
    using Steady = std::chrono::steady_clock;
    using Key = std::pair<fs::path, std::string>;

    static Posters*& current() {
        static Posters* posters = nullptr;
        return posters;
    }

    void run() {
        nameThisThread("td-posts");
        std::unique_lock lock(mutex_);
        for (;;) {
            if (waiting_.empty()) {
                changed_.wait(lock);
                continue;
            }
            auto next = std::min_element(waiting_.begin(), waiting_.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
            if (const Steady::time_point due = next->second; Steady::now() < due) {
                changed_.wait_until(lock, due);  // a copy: the entry may go meanwhile
                continue;
            }
            const Key key = next->first;
            waiting_.erase(next);
            written_[key] = Steady::now();
            lock.unlock();
            writeNotice(key.first, key.second);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    std::map<Key, Steady::time_point> written_;  // when each was last written
    std::map<Key, Steady::time_point> waiting_;  // folded posts and when they are due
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

namespace {
// The notice's file, its folder made; none (logged) when it cannot be posted.
std::optional<fs::path> noticeFile(const std::string& name) {
    if (!isValidName(name)) {
        log().error("notices: refused to post an invalid name");
        return std::nullopt;
    }
    fs::path dir = folder();
    try {
        createPrivateDirectories(dir);
    } catch (const std::exception& e) {
        log().error("notices: cannot post {}: {}", pub(name), why(e.what()));
        return std::nullopt;
    }
    return dir / name;
}
}  // namespace

void post(const std::string& name) {
    if (std::optional<fs::path> file = noticeFile(name)) Posters::shared().writeNow(*file, name);
}

void postSoon(const std::string& name) {
    if (std::optional<fs::path> file = noticeFile(name)) Posters::shared().fold(*file, name);
}

void writeFolded() { Posters::shared().writeWaiting(); }

std::unique_ptr<NoticeObservation> observe(const std::string& name, std::function<void()> callback) {
    if (!isValidName(name)) throw std::invalid_argument("not a valid notice name: " + name);
    fs::path dir = folder();
    createPrivateDirectories(dir);
    return std::make_unique<Watcher>(Watchers::shared().add(dir, name, std::move(callback)));
}

}  // namespace Notices
}  // namespace tarvel
