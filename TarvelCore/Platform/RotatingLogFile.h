// A log file that never grows without bound: lines are appended to `path` (0600, its
// folder made 0700); when a line would take the file past `maxBytes`, the file becomes
// "<path>.1", an older "<path>.1" becomes "<path>.2", and so on, the oldest beyond
// `generations` being deleted; then a new file starts. A single line longer than
// `maxBytes` is cut to fit. Every append opens, writes and closes the file, so another
// process rotating or removing it is met gracefully; appends never throw (a failure
// drops the line).
// Thread-safe within a process (one mutex); processes sharing a file may each rotate
// it, losing no more than the line being written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace tarvel {

class RotatingLogFile {
public:
    static constexpr uint64_t defaultMaxBytes = 1024 * 1024;
    static constexpr int defaultGenerations = 3;

    explicit RotatingLogFile(std::filesystem::path path, uint64_t maxBytes = defaultMaxBytes,
                             int generations = defaultGenerations);
    RotatingLogFile(const RotatingLogFile&) = delete;
    RotatingLogFile& operator=(const RotatingLogFile&) = delete;

    // Appends `line` and a newline. False when nothing could be written.
    bool append(const std::string& line);

    const std::filesystem::path& path() const { return path_; }
    // "<path>.<n>"; n = 0 is the current file.
    std::filesystem::path generation(int n) const;

private:
    void rotate();

    std::filesystem::path path_;
    uint64_t maxBytes_;
    int generations_;
    std::mutex mutex_;
};

}  // namespace tarvel
