#include "KernelMount.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace tarvel::testing {

int lazyUnmount(const std::filesystem::path& mountPoint) {
    std::string prog = "fusermount3", u = "-u", z = "-z", q = "-q", target = mountPoint.string();
    char* argv[] = {prog.data(), u.data(), z.data(), q.data(), target.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "fusermount3", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string mountTypeAt(const std::filesystem::path& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line, type;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point, word;
        fields >> id >> parent >> dev >> root >> point;
        if (point != path.string()) continue;
        while (fields >> word && word != "-") {
        }
        fields >> type;  // the last entry for a path is the one on top
    }
    return type;
}

KernelMount::KernelMount(TarvelVolume& volume, std::filesystem::path mountPoint, std::chrono::seconds limit,
                         FuseAdapter::Options options)
    : mountPoint_(std::move(mountPoint)) {
    std::filesystem::create_directories(mountPoint_);
    adapter_ = std::make_unique<FuseAdapter>(volume, options);
    adapter_->mount(mountPoint_);
    server_ = std::thread([this] { adapter_->run(); });
    struct stat st{};
    if (::stat(mountPoint_.c_str(), &st) == 0) connection_ = minor(st.st_dev);
    watchdog_ = std::thread([this, limit] { watch(limit); });
}

KernelMount::~KernelMount() { stop(); }

void KernelMount::abortConnection() {
    if (connection_ != 0) {
        std::ofstream abort("/sys/fs/fuse/connections/" + std::to_string(connection_) + "/abort");
        abort << "1";
    }
    lazyUnmount(mountPoint_);
}

void KernelMount::watch(std::chrono::seconds limit) {
    std::unique_lock l(mutex_);
    // A watchdog, not an ordering: it only fires when a test is stuck.
    if (cv_.wait_for(l, limit, [this] { return stopping_; })) return;
    fired_ = true;
    l.unlock();
    abortConnection();
}

void KernelMount::stop() {
    {
        std::lock_guard l(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    cv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
    if (lazyUnmount(mountPoint_) != 0) abortConnection();
    if (server_.joinable()) server_.join();
    adapter_.reset();
}

}  // namespace tarvel::testing
