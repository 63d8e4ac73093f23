// Small helpers the mount benchmarks share: timing a step, running a bench-made
// command, what `ls -l` does to a folder, counting files, reading rclone's upload
// counts. Functions only; safe from any thread.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace tarvel::bench {

inline double seconds(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Bench-made paths only (temporary folders and fixed names): nothing from outside.
inline void sh(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// What `ls -l` does: readdir, then lstat of each entry.
inline size_t lsLong(const std::filesystem::path& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (!d) throw std::runtime_error("cannot list " + folder.string());
    size_t n = 0;
    struct stat st{};
    while (dirent* e = ::readdir(d)) {
        ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
        ++n;
    }
    ::closedir(d);
    return n;
}

// Regular files under a folder, whatever their depth.
inline size_t filesUnder(const std::filesystem::path& folder) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec)) ++n;
    return n;
}

// A count from rclone's `vfs/stats` answer ("key": N); -1 when missing.
inline long long statsCount(const std::string& stats, const std::string& key) {
    const auto at = stats.find("\"" + key + "\"");
    if (at == std::string::npos) return -1;
    const auto colon = stats.find(':', at);
    if (colon == std::string::npos) return -1;
    return std::strtoll(stats.c_str() + colon + 1, nullptr, 10);
}

}  // namespace tarvel::bench
