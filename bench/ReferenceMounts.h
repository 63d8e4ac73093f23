// The mounts a benchmark compares: a reference file system (sshfs, rclone mount) run
// as a child in the foreground, and the drive served in the benchmark's own process as
// the mount program serves it (settings, stores and cache in the current
// TARVELDRIVE_HOME). Each undoes its mount when it goes. Not thread-safe.
#pragma once

#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "tarveldrive_fs/CoreBinding.h"
#include "tarveldrive_fs/FuseAdapter.h"
#include "tarveldrive_fs/IdleTrim.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvel::bench {

inline bool mounted(const std::filesystem::path& at) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line))
        if (line.find(" " + at.string() + " ") != std::string::npos) return true;
    return false;
}

inline void unmount(const std::filesystem::path& at) {
    std::system(("fusermount3 -u -z '" + at.string() + "' 2>/dev/null").c_str());
}

// A reference file system run as a child of this bench in the foreground, so that its
// id is known and it ends with the bench whatever happens (it never outlives us).
class Child {
public:
    Child(std::vector<std::string> args, std::filesystem::path at) : at_(std::move(at)) {
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!mounted(at_)) {
            if (exited(0) || std::chrono::steady_clock::now() > deadline) {
                stop();
                throw std::runtime_error(args[0] + " did not mount " + at_.string());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Child() { stop(); }
    pid_t pid() const { return pid_; }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Unmounts and waits for the process to end; a minute on, it is ended.
    void stop() {
        if (pid_ <= 0) return;
        std::system(("fusermount3 -u '" + at_.string() + "' 2>/dev/null").c_str());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!exited(0)) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGTERM);
                exited(-1);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        unmount(at_);
        pid_ = -1;
    }

private:
    // `block` -1 waits; 0 only looks.
    bool exited(int block) {
        if (pid_ <= 0) return true;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, block < 0 ? 0 : WNOHANG);
        if (r == pid_ || (r < 0 && errno == ECHILD)) {
            pid_ = -1;
            return true;
        }
        return false;
    }

    std::filesystem::path at_;
    pid_t pid_ = -1;
};

// sshfs of `served` on the sshd at 127.0.0.1:`port` (root, key file `key`): no cache
// of its own across mounts.
inline std::unique_ptr<Child> sshfsMount(const std::string& port, const std::string& key,
                                         const std::filesystem::path& served, const std::filesystem::path& at) {
    return std::make_unique<Child>(
        std::vector<std::string>{"sshfs", "-f", "-p", port, "-o",
                                 "IdentityFile=" + key + ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,LogLevel=ERROR",
                                 "root@127.0.0.1:" + served.string(), at.string()},
        at);
}

// rclone mount of the same with a full VFS cache in `work`, its remote control on
// `rcAddress` (loopback) to tell when its uploads are done. Its check of each upload
// by a remote md5sum is left off.
inline std::unique_ptr<Child> rcloneMount(const std::filesystem::path& work, const std::string& port,
                                          const std::string& key, const std::string& rcAddress,
                                          const std::filesystem::path& served, const std::filesystem::path& at) {
    std::filesystem::create_directories(work / "rclone-cache");
    std::ofstream(work / "rclone.conf").flush();
    return std::make_unique<Child>(
        std::vector<std::string>{"rclone", "mount", "--config", (work / "rclone.conf").string(), "--cache-dir",
                                 (work / "rclone-cache").string(), "--vfs-cache-mode", "full", "--sftp-host",
                                 "127.0.0.1", "--sftp-port", port, "--sftp-user", "root", "--sftp-key-file", key,
                                 "--sftp-disable-hashcheck", "--rc", "--rc-addr", rcAddress, "--rc-no-auth",
                                 "--log-file", (work / "rclone.log").string(), ":sftp:" + served.string(), at.string()},
        at);
}

// The drive, served in this process as the mount program serves it.
class OurMount {
public:
    explicit OurMount(const std::filesystem::path& at) : point_(at) {
        const auto appGroup = Paths::bundleAppGroup();
        paths_ = std::make_unique<Paths>(Paths::forAppGroup(appGroup));
        clouds_ = std::make_unique<Clouds>(Settings::forAppGroup(appGroup), *paths_, makeCoreFactory(*paths_));
        clouds_->startAll();
        volume_ = std::make_unique<TarvelVolume>(*clouds_, TarvelVolume::LinkPlaces{at, at});
        adapter_ = std::make_unique<FuseAdapter>(*volume_, FuseAdapter::Options{});
        adapter_->mount(at);
        // sshfs's mount appears only once it is connected and signed in; ours appears at
        // once and connects in the background (the warm-up below joins that connection):
        // measured from the same point, connected.
        for (const CloudID& cloud : clouds_->settings().clouds())
            if (std::optional<CloudCore> core = clouds_->core(cloud)) core->stack->warm();
        // As the mount program serves: its memory handed back once the drive is idle.
        trim_ = makeDriveTrim([this] { return adapter_->served(); }, *clouds_);
        server_ = std::thread([this] { adapter_->run(); });
    }
    // Gives the uploads a minute (so the next system meets a quieter server); what is
    // left stays queued in the store, as at the mount program's exit.
    ~OurMount() {
        clouds_->flushAll(std::chrono::minutes(1));
        unmount(point_);
        server_.join();
        trim_.reset();
        volume_->unmount(std::chrono::seconds(5));
        clouds_->stopAll();
        adapter_.reset();
        volume_.reset();
        clouds_.reset();
    }

private:
    std::filesystem::path point_;
    std::unique_ptr<Paths> paths_;
    std::unique_ptr<Clouds> clouds_;
    std::unique_ptr<TarvelVolume> volume_;
    std::unique_ptr<FuseAdapter> adapter_;
    std::unique_ptr<IdleTrim> trim_;
    std::thread server_;
};

}  // namespace tarvel::bench
