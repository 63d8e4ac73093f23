// A real kernel mount of the drive in a temporary folder, served in this process.
// It always goes away: stop() (also run by the destructor) unmounts with
// `fusermount3 -u -z` and waits for the session to end; a watchdog that fires when a
// test hangs past its limit aborts the kernel connection
// (/sys/fs/fuse/connections/N/abort), so blocked system calls fail instead of hanging,
// and lazily unmounts.
#pragma once

#include "FileSystem/TarvelVolume.h"
#include "tarveldrive_fs/FuseAdapter.h"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvel::testing {

// Runs fusermount3 -u -z on the path (no shell); its exit status.
int lazyUnmount(const std::filesystem::path& mountPoint);
// The file-system type /proc/self/mountinfo gives the path, empty when not a mount.
std::string mountTypeAt(const std::filesystem::path& path);

class KernelMount {
public:
    KernelMount(TarvelVolume& volume, std::filesystem::path mountPoint,
                std::chrono::seconds limit = std::chrono::seconds(240), FuseAdapter::Options options = {});
    ~KernelMount();
    KernelMount(const KernelMount&) = delete;
    KernelMount& operator=(const KernelMount&) = delete;

    const std::filesystem::path& path() const { return mountPoint_; }
    // The path of a name inside the mount.
    std::filesystem::path operator/(const std::string& name) const { return mountPoint_ / name; }
    // Unmounts and waits for the session to end. Idempotent.
    void stop();
    bool watchdogFired() const { return fired_; }
    // Requests the kernel sent so far.
    uint64_t served() const { return adapter_->served(); }

private:
    void watch(std::chrono::seconds limit);
    void abortConnection();

    std::filesystem::path mountPoint_;
    std::unique_ptr<FuseAdapter> adapter_;
    std::thread server_;
    unsigned connection_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopping_ = false;
    bool fired_ = false;
    std::thread watchdog_;
};

}  // namespace tarvel::testing
