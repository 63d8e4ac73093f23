/*
 * Draws file operations from a seeded generator, makes the real system calls, and applies the same
 * change to an in-memory copy of the bytes. run() repeats step(), which picks a name and passes it
 * to one of the do… methods; these return an empty string on success and otherwise the text of the
 * failure, which run() wraps with the seed and recent steps. named_ holds the files that still
 * have a name, open or closed, while unlinked_ holds those that lost theirs with a descriptor
 * still open. The model changes only after the system call has succeeded, so a failed call leaves
 * the bytes as they were.
 */
#include "FileExerciser.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

namespace tarvel::testing {

namespace fs = std::filesystem;

namespace {

// Reads errno as it stands at the time, so the failing call must be the last thing that set it.
// doMapWrite puts errno back before coming here for this reason.
std::string errnoText(const std::string& call) { return call + " failed: " + std::strerror(errno); }

// Where two byte strings first differ, for a short report instead of a dump.
std::string difference(const std::string& expected, const std::string& got) {
    std::ostringstream out;
    out << "expected " << expected.size() << " bytes, got " << got.size();
    // The comparison stops at the shorter length, so neither string is read past its end. For
    // "abcd" against "abXd" the report ends in offset 0x2; when one string is a prefix of the
    // other, only the sizes are given.
    const size_t common = std::min(expected.size(), got.size());
    const auto at = std::mismatch(expected.begin(), expected.begin() + static_cast<ptrdiff_t>(common), got.begin());
    if (at.first != expected.begin() + static_cast<ptrdiff_t>(common))
        out << ", first difference at offset 0x" << std::hex << (at.first - expected.begin());
    return out.str();
}

// Reads from offset 0 to the end of the file in pieces of up to 64 KiB. A file of 100000 bytes
// comes as 65536, then 34464, then the 0 that ends the loop. pread leaves the descriptor's own
// position alone, so checking an open file does not disturb it.
bool readAll(int fd, std::string& out) {
    out.clear();
    char buffer[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

}  // namespace

// The model starts with no files and check() compares the whole listing, so the folder has to
// exist and be empty at the start.
FileExerciser::FileExerciser(fs::path folder, uint64_t seed, Options options)
    : folder_(std::move(folder)), seed_(seed), options_(options), random_(seed) {}

// The result of closeAll() is dropped here; a caller that wants to see close errors has to call it
// first.
FileExerciser::~FileExerciser() { closeAll(); }

// An empty TD_EXERCISER_SEED counts as unset. The fresh seed mixes the clock with the process id
// in the upper half, so two processes started at the same moment still differ.
uint64_t FileExerciser::seedFromEnvironment(uint64_t fixed) {
    if (const char* s = std::getenv("TD_EXERCISER_SEED"); s && *s) return std::strtoull(s, nullptr, 10);
    if (!std::getenv("TD_EXERCISER")) return fixed;
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<uint64_t>(::getpid()) << 32);
}

// Needs low <= high: with high one below low the divisor would be zero. Both ends are included, so
// pick(0, 3) takes the remainder by 4. One number is drawn even when low equals high, and a
// changed count of draws would change the rest of a seed's run.
int64_t FileExerciser::pick(int64_t low, int64_t high) {
    return low + static_cast<int64_t>(random_() % static_cast<uint64_t>(high - low + 1));
}

std::string FileExerciser::randomBytes(size_t n) {
    std::string bytes(n, '\0');
    // Each draw fills eight bytes and the last copy is cut to what remains: for n = 10 the first
    // draw gives 8 bytes and the second gives 2.
    for (size_t i = 0; i < n; i += 8) {
        const uint64_t r = random_();
        std::memcpy(bytes.data() + i, &r, std::min<size_t>(8, n - i));
    }
    return bytes;
}

// Closed files are included, since closing keeps them in named_; files removed while open are not.
std::map<std::string, std::string> FileExerciser::expected() const {
    std::map<std::string, std::string> out;
    for (const auto& [name, file] : named_) out[name] = file->bytes;
    return out;
}

std::string FileExerciser::run(int steps) {
    for (int i = 0; i < steps; ++i) {
        ++steps_;
        std::string failed = step();
        // Pushed after the step because step() and the do… methods fill in current_ as they go.
        // The list in a report therefore ends with the failing operation itself.
        recent_.push_back(current_);
        if (recent_.size() > kRecent) recent_.pop_front();
        if (!failed.empty()) {
            std::ostringstream out;
            out << "seed " << seed_ << ", step " << steps_ << " (" << current_ << "): " << failed << "; the steps before:";
            for (const auto& r : recent_) out << "\n  " << r;
            return out.str();
        }
    }
    return {};
}

std::string FileExerciser::step() {
    const std::string name = fileName(static_cast<int>(pick(0, options_.files - 1)));
    current_ = name;
    auto found = named_.find(name);
    FilePtr file = found == named_.end() ? nullptr : found->second;
    const bool open = file && file->fd >= 0;
    // Files removed while open are read, looked at and closed before anything else
    // happens to their name's new file.
    if (!unlinked_.empty() && pick(0, 3) == 0) {
        // One step in four goes to a removed file when there are some. The name drawn above is
        // then left unused.
        const size_t which = static_cast<size_t>(pick(0, static_cast<int64_t>(unlinked_.size()) - 1));
        FilePtr gone = unlinked_[which];
        switch (pick(0, 2)) {
            case 0: current_ = "pread of an unlinked file"; return doRead(gone);
            case 1: current_ = "fstat of an unlinked file"; return doFstat(gone, false);
            default:
                current_ = "close of an unlinked file";
                // Taken off the list before the close, so that closeAll() does not close the same
                // file again; `gone` keeps the File alive meanwhile.
                unlinked_.erase(unlinked_.begin() + static_cast<ptrdiff_t>(which));
                return doClose(gone, "close of an unlinked file");
        }
    }
    if (!open) {
        // A name with no descriptor: open it (about half the time), or look at it,
        // move it or remove it.
        const int64_t r = pick(0, 9);
        // A name not in the model can only be opened, which creates it. For a closed file, 0 to 4
        // opens, 5 and 6 rename, 7 unlinks, and 8 and 9 only check.
        if (!file || r < 5) return doOpen(name);
        if (r < 7) {
            const std::string to = fileName(static_cast<int>(pick(0, options_.files - 1)));
            current_ = "rename " + name + " to " + to;
            // With removeOpen off, a rename that would replace an open file becomes a plain check.
            if (!options_.removeOpen && named_.count(to) && named_.at(to)->fd >= 0) return check(file);
            return doRename(name, to);
        }
        if (r < 8) {
            current_ = "unlink " + name;
            return doUnlink(name);
        }
        current_ = "stat " + name;
        return check(file);
    }
    // The limits are running totals out of 100: writes get 30, reads the next 12, truncates the
    // next 8, and so on.
    const int64_t r = pick(0, 99);
    if (r < 30) return doWrite(file);
    if (r < 42) return doRead(file);
    if (r < 50) return doTruncate(file);
    if (r < 56) return doMapRead(file);
    if (r < 62) return doMapWrite(file);
    if (r < 70) {
        current_ = "fstat " + name;
        return doFstat(file, true);
    }
    if (r < 78) return doReopen(name);
    if (r < 86) {
        current_ = "close " + name;
        std::string failed = doClose(file, "close");
        return failed.empty() ? check(file) : failed;
    }
    // The last 14 in 100 would take the name of an open file; with removeOpen off they close it
    // instead.
    if (!options_.removeOpen) {
        current_ = "close " + name;
        std::string failed = doClose(file, "close");
        return failed.empty() ? check(file) : failed;
    }
    if (r < 94) {
        const std::string to = fileName(static_cast<int>(pick(0, options_.files - 1)));
        current_ = "rename open " + name + " to " + to;
        return doRename(name, to);
    }
    current_ = "unlink open " + name;
    return doUnlink(name);
}

// Looks the file up by pointer, because a File does not store its name and a rename changes the
// key it sits under.
std::string FileExerciser::pathName(const FilePtr& file) const {
    for (const auto& [name, f] : named_)
        if (f == file) return name;
    return "(unlinked)";
}

std::string FileExerciser::doOpen(const std::string& name) {
    current_ = "open " + name;
    // There is no O_TRUNC, so a closed file opened again must still show the bytes the model kept
    // for it.
    const int fd = ::open(pathOf(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return errnoText("open");
    auto& file = named_[name];
    if (!file) file = std::make_shared<File>();
    file->fd = fd;
    return check(file);
}

std::string FileExerciser::doClose(const FilePtr& file, const std::string& what) {
    const int fd = file->fd;
    // Cleared before the close, so a close that fails is not tried again on a number that may by
    // then belong to another file.
    file->fd = -1;
    if (::close(fd) != 0) return errnoText(what);
    return {};
}

std::string FileExerciser::doReopen(const std::string& name) {
    current_ = "close and reopen " + name;
    FilePtr file = named_.at(name);
    if (std::string failed = doClose(file, "close"); !failed.empty()) return failed;
    // Without O_CREAT, a file that vanished when it was closed fails here rather than coming back
    // empty.
    const int fd = ::open(pathOf(name).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errnoText("reopen");
    file->fd = fd;
    // What a program that trusts the size after reopening sees first.
    struct stat st{};
    if (::fstat(fd, &st) != 0) return errnoText("fstat after reopen");
    if (st.st_size != static_cast<off_t>(file->bytes.size()))
        return "fstat after reopen: size " + std::to_string(st.st_size) + ", expected " +
               std::to_string(file->bytes.size());
    return check(file);
}

std::string FileExerciser::doWrite(const FilePtr& file) {
    const auto size = static_cast<int64_t>(file->bytes.size());
    // The offset may lie up to 8192 bytes past the end, which leaves a hole. Stopping at largest -
    // 1 leaves room for at least one byte, so the length below has a valid range.
    const int64_t offset = pick(0, std::min(size + 8192, options_.largest - 1));
    const int64_t length = pick(1, std::min<int64_t>(options_.largest - offset, 65536));
    current_ = pathName(file) + ": pwrite " + std::to_string(length) + " at " + std::to_string(offset);
    const std::string bytes = randomBytes(static_cast<size_t>(length));
    const ssize_t n = ::pwrite(file->fd, bytes.data(), bytes.size(), offset);
    if (n < 0) return errnoText("pwrite");
    if (n != length) return "pwrite wrote " + std::to_string(n) + " of " + std::to_string(length);
    // The hole must read as zeros. With 1000 bytes and a write of 100 at 5000, the model grows to
    // 5100 and bytes 1000 to 4999 are zero.
    if (offset + length > size) file->bytes.resize(static_cast<size_t>(offset + length), '\0');
    file->bytes.replace(static_cast<size_t>(offset), static_cast<size_t>(length), bytes);
    return check(file);
}

std::string FileExerciser::doRead(const FilePtr& file) {
    const auto size = static_cast<int64_t>(file->bytes.size());
    const int64_t offset = pick(0, size + 100);
    const int64_t length = pick(1, 131072);
    current_ = pathName(file) + ": pread " + std::to_string(length) + " at " + std::to_string(offset);
    std::string got(static_cast<size_t>(length), '\0');
    size_t total = 0;
    // A short read is allowed, so the loop goes on until the length is filled or a read returns 0
    // at the end of the file.
    while (total < got.size()) {
        const ssize_t n = ::pread(file->fd, got.data() + total, got.size() - total, offset + static_cast<off_t>(total));
        if (n < 0) return errnoText("pread");
        if (n == 0) break;
        total += static_cast<size_t>(n);
    }
    got.resize(total);
    // substr cuts at the end of the bytes: size 1000, offset 900 and length 500 expect 100 bytes.
    // An offset past the end would make substr throw, so that case expects an empty string.
    const std::string want = offset < size ? file->bytes.substr(static_cast<size_t>(offset), static_cast<size_t>(length))
                                           : std::string();
    if (got != want) return "pread: " + difference(want, got);
    return options_.checkEveryStep ? check(file) : std::string();
}

std::string FileExerciser::doTruncate(const FilePtr& file) {
    // At least one truncate in three goes to zero; the others may shrink or grow the file, and
    // growth reads as zeros.
    const int64_t size = pick(0, 2) == 0 ? 0 : pick(0, options_.largest);
    current_ = pathName(file) + ": ftruncate to " + std::to_string(size);
    if (::ftruncate(file->fd, size) != 0) return errnoText("ftruncate");
    file->bytes.resize(static_cast<size_t>(size), '\0');
    return check(file);
}

std::string FileExerciser::doMapRead(const FilePtr& file) {
    const size_t size = file->bytes.size();
    current_ = pathName(file) + ": mmap read of " + std::to_string(size);
    // mmap refuses a length of zero, so an empty file is skipped.
    if (size == 0) return {};
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, file->fd, 0);
    if (at == MAP_FAILED) return errnoText("mmap");
    const size_t from = static_cast<size_t>(pick(0, static_cast<int64_t>(size) - 1));
    const size_t length = static_cast<size_t>(pick(1, static_cast<int64_t>(size - from)));
    // Copied out before the unmapping, after which the address is no longer valid.
    const std::string got(static_cast<const char*>(at) + from, length);
    ::munmap(at, size);
    if (got != file->bytes.substr(from, length)) return "mmap read: " + difference(file->bytes.substr(from, length), got);
    return options_.checkEveryStep ? check(file) : std::string();
}

std::string FileExerciser::doMapWrite(const FilePtr& file) {
    const size_t size = file->bytes.size();
    current_ = pathName(file) + ": mmap write into " + std::to_string(size);
    if (size == 0) return {};
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file->fd, 0);
    if (at == MAP_FAILED) return errnoText("mmap");
    // The range stays inside the current size, since storing through a mapping cannot make a file
    // longer.
    const size_t from = static_cast<size_t>(pick(0, static_cast<int64_t>(size) - 1));
    const size_t length = static_cast<size_t>(pick(1, std::min<int64_t>(static_cast<int64_t>(size - from), 65536)));
    const std::string bytes = randomBytes(length);
    std::memcpy(static_cast<char*>(at) + from, bytes.data(), length);
    // Pushes the stored bytes to the file before check() compares them through pread. errno is
    // saved next because munmap may change it.
    const int synced = ::msync(at, size, MS_SYNC);
    const int error = errno;
    ::munmap(at, size);
    if (synced != 0) {
        errno = error;
        return errnoText("msync");
    }
    file->bytes.replace(from, length, bytes);
    return check(file);
}

std::string FileExerciser::doFstat(const FilePtr& file, bool linked) {
    struct stat st{};
    if (::fstat(file->fd, &st) != 0) return errnoText("fstat");
    if (st.st_size != static_cast<off_t>(file->bytes.size()))
        return "fstat: size " + std::to_string(st.st_size) + ", expected " + std::to_string(file->bytes.size());
    if (options_.checkLinks && st.st_nlink != (linked ? 1u : 0u)) return "fstat: st_nlink " + std::to_string(st.st_nlink);
    // A removed file is no longer in named_, where check() looks, so its bytes are compared
    // directly, even with checkEveryStep off.
    return linked ? check(file) : checkContents("unlinked file", file);
}

std::string FileExerciser::doRename(const std::string& from, const std::string& to) {
    if (::rename(pathOf(from).c_str(), pathOf(to).c_str()) != 0) return errnoText("rename to " + to);
    if (from == to) return check(named_.at(from));
    FilePtr moved = named_.at(from);
    named_.erase(from);
    // A replaced file that is open stays readable through its descriptor and moves to unlinked_. A
    // closed one can't be reached any more and is dropped by the assignment below.
    if (auto replaced = named_.find(to); replaced != named_.end() && replaced->second->fd >= 0)
        unlinked_.push_back(replaced->second);
    named_[to] = moved;
    return check(moved);
}

std::string FileExerciser::doUnlink(const std::string& name) {
    if (::unlink(pathOf(name).c_str()) != 0) return errnoText("unlink");
    FilePtr gone = named_.at(name);
    named_.erase(name);
    if (gone->fd >= 0) {
        unlinked_.push_back(gone);
        return doFstat(gone, false);
    }
    // No file is left to read, so null limits the check to the names and sizes.
    return check(nullptr);
}

std::string FileExerciser::checkContents(const std::string& what, const FilePtr& file) {
    std::string got;
    if (file->fd >= 0) {
        if (!readAll(file->fd, got)) return errnoText("read of " + what);
    } else {
        return {};
    }
    if (got != file->bytes) return what + ": " + difference(file->bytes, got);
    return {};
}

// `touched` is the file whose bytes are compared as well; null, or a file without a name, leaves
// it at names and sizes.
std::string FileExerciser::check(const FilePtr& touched) {
    if (!options_.checkEveryStep) return {};
    std::set<std::string> names;
    if (DIR* d = ::opendir(folder_.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
        ::closedir(d);
    } else {
        return errnoText("opendir");
    }
    std::set<std::string> want;
    for (const auto& [name, file] : named_) want.insert(name);
    if (names != want) {
        std::string listed;
        for (const auto& n : names) listed += " " + n;
        return "the folder lists" + listed;
    }
    for (const auto& [name, file] : named_) {
        struct stat st{};
        if (::stat(pathOf(name).c_str(), &st) != 0) return errnoText("stat " + name);
        if (st.st_size != static_cast<off_t>(file->bytes.size()))
        {
            // Whether the name still leads to the open file tells a stale entry from stale attributes.
            struct stat held{};
            const bool open = file->fd >= 0 && ::fstat(file->fd, &held) == 0;
            return "stat " + name + ": size " + std::to_string(st.st_size) + ", expected " +
                   std::to_string(file->bytes.size()) +
                   (open ? " (open: inode " + std::to_string(st.st_ino) + ", the descriptor's " +
                               std::to_string(held.st_ino) + " of size " + std::to_string(held.st_size) + ")"
                         : " (closed)");
        }
        // The size is asked for again through the descriptor, since the path and the open file can
        // give different answers.
        if (file->fd >= 0) {
            if (::fstat(file->fd, &st) != 0) return errnoText("fstat " + name);
            if (st.st_size != static_cast<off_t>(file->bytes.size()))
                return "fstat " + name + ": size " + std::to_string(st.st_size) + ", expected " +
                       std::to_string(file->bytes.size());
        }
    }
    if (!touched) return {};
    for (const auto& [name, file] : named_) {
        if (file != touched) continue;
        if (file->fd >= 0) return checkContents(name, file);
        std::string got;
        // A closed file is read through a descriptor of its own that the model doesn't record, so
        // the file still counts as closed afterwards.
        const int fd = ::open(pathOf(name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errnoText("open " + name + " to read");
        const bool ok = readAll(fd, got);
        ::close(fd);
        if (!ok) return errnoText("read " + name);
        if (got != file->bytes) return name + ": " + difference(file->bytes, got);
    }
    return {};
}

// Goes on after a failure, so the remaining descriptors are closed too, and returns the first
// error. Named files stay in the model as closed ones, so expected(), compareWith() and a further
// run() still work.
std::string FileExerciser::closeAll() {
    std::string failed;
    for (auto& [name, file] : named_)
        if (file->fd >= 0) {
            std::string e = doClose(file, "close " + name);
            if (failed.empty()) failed = e;
        }
    for (auto& file : unlinked_) {
        std::string e = doClose(file, "close of an unlinked file");
        if (failed.empty()) failed = e;
    }
    unlinked_.clear();
    return failed;
}

std::string FileExerciser::compareWith(const fs::path& folder) const {
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file()) return "not a regular file: " + name;
        std::string bytes;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return errnoText("open " + name);
        const bool ok = readAll(fd, bytes);
        ::close(fd);
        if (!ok) return errnoText("read " + name);
        found[name] = std::move(bytes);
    }
    // If the folder can't be opened, the iterator starts at its end and the loop body never runs,
    // so the error is picked up here.
    if (ec) return "cannot list " + folder.string() + ": " + ec.message();
    const auto want = expected();
    // Extra names are looked for first, then missing ones and differing bytes, so both directions
    // are covered.
    for (const auto& [name, bytes] : found)
        if (!want.count(name)) return "an entry the run never made: " + name;
    for (const auto& [name, bytes] : want) {
        auto it = found.find(name);
        if (it == found.end()) return "missing: " + name;
        if (it->second != bytes) return name + ": " + difference(bytes, it->second);
    }
    return {};
}

}  // namespace tarvel::testing
