// A drive mounted through the kernel adapter and served in the benchmark's own
// process, for benchmarks that compare the mount with a local folder.
// Needs /dev/fuse; the mount is always removed (fusermount3 -u -z) when it goes.
#pragma once

#include "fakes/IdleStack.h"
#include "FileSystem/CloudCore.h"
#include "FileSystem/Clouds.h"
#include "FileSystem/TarvelVolume.h"
#include "tarveldrive_fs/FuseAdapter.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tarvel::bench {

inline void lazyUnmount(const std::filesystem::path& at) {
    if (pid_t pid = fork(); pid == 0) {
        execlp("fusermount3", "fusermount3", "-u", "-z", "-q", at.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    } else if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
}

// Runs a program found on PATH with `args` (argv, no shell) to its end; its exit
// status, -1 when it could not start or did not exit.
inline int runCommand(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One mount of the clouds' drive at `at`, served in this process until destroyed.
struct Mounted {
    Mounted(Clouds& clouds, const std::filesystem::path& at) : point(at), volume(clouds, {at, at}), adapter(volume, {}) {
        adapter.mount(point);
        server = std::thread([this] { adapter.run(); });
    }
    ~Mounted() {
        lazyUnmount(point);
        server.join();
    }
    std::filesystem::path point;
    TarvelVolume volume;
    FuseAdapter adapter;
    std::thread server;
};

}  // namespace tarvel::bench
