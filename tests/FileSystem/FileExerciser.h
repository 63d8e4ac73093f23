// A seeded random run of file operations in one folder, checked after every step
// against an in-memory model of each file's bytes: open (creating), pwrite, pread,
// ftruncate, reads and writes through a shared mapping, close, close-and-reopen,
// fstat, stat, rename (replacing or not) and unlink, including of open files, which
// stay readable with st_nlink 0 until closed. After each step every name in the
// folder, every file's size by path and by descriptor, and every byte of the file
// the step touched are compared with the model; the first difference ends the run.
// The same seed gives the same operations, so a failure is rerun by its seed.
//
// Used by the mounted-drive tests and by the benchmark against other mounts.
// Not thread-safe: one exerciser per thread, one run at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tarvel::testing {

class FileExerciser {
public:
    struct Options {
        int files = 4;                   // names "f0" … in use at once
        int64_t largest = 256 << 10;     // no write or truncate goes past this size
        bool checkEveryStep = true;      // false: check only what reads, reopens and fstat see
        bool checkLinks = true;          // false: a removed open file's st_nlink goes unchecked
        bool removeOpen = true;          // false: renames and unlinks never take an open file's name
    };

    FileExerciser(std::filesystem::path folder, uint64_t seed, Options options);
    FileExerciser(std::filesystem::path folder, uint64_t seed) : FileExerciser(std::move(folder), seed, Options{}) {}
    ~FileExerciser();
    FileExerciser(const FileExerciser&) = delete;
    FileExerciser& operator=(const FileExerciser&) = delete;

    // Runs `steps` more operations. Empty while every check held, else what differed,
    // naming the step and the operation.
    std::string run(int steps);
    // Closes every descriptor (the model drops the files that were unlinked while
    // open). Empty, or what failed.
    std::string closeAll();
    // The files the model holds: name -> bytes.
    std::map<std::string, std::string> expected() const;
    // Compares the names and bytes of the regular files and everything else in
    // `folder` with the model (no other entry may be there). Empty, or the difference.
    std::string compareWith(const std::filesystem::path& folder) const;
    // Operations run so far.
    int64_t operations() const { return steps_; }
    uint64_t seed() const { return seed_; }

    // The seed from TD_EXERCISER_SEED when set, else a fresh one for the long runs
    // (TD_EXERCISER), else `fixed`: the test command's run is the same every time.
    static uint64_t seedFromEnvironment(uint64_t fixed);

private:
    struct File {
        std::string bytes;
        int fd = -1;
    };
    using FilePtr = std::shared_ptr<File>;

    std::string step();
    std::string check(const FilePtr& touched);
    std::string checkContents(const std::string& what, const FilePtr& file);
    std::string doOpen(const std::string& name);
    std::string doClose(const FilePtr& file, const std::string& what);
    std::string doReopen(const std::string& name);
    std::string doWrite(const FilePtr& file);
    std::string doRead(const FilePtr& file);
    std::string doTruncate(const FilePtr& file);
    std::string doMapRead(const FilePtr& file);
    std::string doMapWrite(const FilePtr& file);
    std::string doFstat(const FilePtr& file, bool linked);
    std::string doRename(const std::string& from, const std::string& to);
    std::string doUnlink(const std::string& name);

    int64_t pick(int64_t low, int64_t high);  // uniform in [low, high]
    std::string randomBytes(size_t n);
    std::string pathName(const FilePtr& file) const;
    std::string fileName(int i) const { return "f" + std::to_string(i); }
    std::filesystem::path pathOf(const std::string& name) const { return folder_ / name; }

    std::filesystem::path folder_;
    uint64_t seed_;
    Options options_;
    std::mt19937_64 random_;
    int64_t steps_ = 0;
    std::string current_;  // the operation being run, for the report
    static constexpr size_t kRecent = 64;
    std::deque<std::string> recent_;  // the last operations, for the report
    std::map<std::string, FilePtr> named_;
    std::vector<FilePtr> unlinked_;  // removed while open, still readable
};

}  // namespace tarvel::testing
