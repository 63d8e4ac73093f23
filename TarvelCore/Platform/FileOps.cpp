/*
 * Reads, writes and replaces whole files through raw POSIX descriptors, and reads or sets times,
 * user attributes and free space. The writers push their bytes through writeFully and count a
 * failed close as a failed write. Replacing a file means filling another one first and then
 * renaming or exchanging it, so `path` names either the old contents or the complete new ones.
 */
#include "Platform/FileOps.h"

#include "Platform/Encoding.h"
#include "Platform/SecureRandom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace tarvel::FileOps {

namespace fs = std::filesystem;

namespace {

// write may take fewer bytes than asked or be interrupted by a signal, so this goes on until none
// are left. On false, part of the bytes may already be in the file.
bool writeFully(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

timespec toTimespec(SystemTime t) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    // Times before 1970 can leave a negative remainder, which utimensat refuses: -1.5 s splits
    // into -1 s and -500,000,000 ns, and becomes -2 s and 500,000,000 ns.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1'000'000'000;
        ts.tv_sec -= 1;
    }
    return ts;
}

}  // namespace

std::string uuidString() {
    std::string b = randomBytes(16);
    // Sets the version digit to 4 and, on the next line, the top two bits of byte 8 to binary 10,
    // as a random UUID needs; the other 122 bits stay random.
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    std::string h = hexEncode(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

bool writeNew(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeFully(fd, bytes);
    // close stands first so that it runs even after a failed write.
    ok = (::close(fd) == 0) && ok;
    if (!ok) ::unlink(path.c_str());
    return ok;
}

bool append(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = writeFully(fd, bytes);
    return (::close(fd) == 0) && ok;
}

bool atomicWrite(const fs::path& path, std::string_view bytes, bool sync) {
    fs::path tmp = path;
    // The temporary name sits in the same folder, as rename cannot cross file systems, and its
    // UUID keeps two writers apart.
    tmp += ".tmp-" + uuidString();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = writeFully(fd, bytes);
    // Synced before the rename, else a crash could leave the name on a file whose bytes never
    // reached the disk.
    if (ok && sync) ok = ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        int err = errno;
        ::unlink(tmp.c_str());
        errno = err;
    }
    return ok;
}

bool rewriteWithSpare(const fs::path& path, const fs::path& spare, std::string_view bytes, bool sync) {
    int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return atomicWrite(path, bytes, sync);
    bool ok = writeFully(fd, bytes);
    if (ok && sync) ok = ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) return false;  // the file at `path` is untouched; the spare holds nothing of worth
    if (::renameat2(AT_FDCWD, spare.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) return false;
    return ::rename(spare.c_str(), path.c_str()) == 0;
}

std::optional<std::string> readAll(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Read straight into the result: this serves every chunk-cache hit.
    struct stat st{};
    // The size is only a first guess; a file that reports 0, as many in /proc do, starts with 64
    // KiB.
    size_t capacity = (::fstat(fd, &st) == 0 && st.st_size > 0) ? static_cast<size_t>(st.st_size) : 65536;
    std::string out(capacity, '\0');
    size_t got = 0;
    for (;;) {
        // Once the expected size is in, look for more (a file that grew) in a small
        // buffer rather than growing the result ahead of an end of file.
        char probe[4096];
        const bool full = got == out.size();
        ssize_t n = full ? ::read(fd, probe, sizeof probe) : ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            errno = err;
            return std::nullopt;
        }
        if (n == 0) break;
        if (full) {
            out.resize(got);
            out.append(probe, static_cast<size_t>(n));
            // A file of 10,000 bytes that grew by 100 gives 10,100 here, doubled to 20,200 so that
            // further reads go straight into the result; the resize at the end cuts the unused
            // zero bytes.
            out.resize(out.size() * 2);
        }
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return out;
}

bool setModified(const fs::path& path, SystemTime t) {
    timespec times[2] = {toTimespec(t), toTimespec(t)};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

std::optional<SystemTime> modified(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool setAttribute(const fs::path& path, const std::string& name, std::string_view value) {
    return ::setxattr(path.c_str(), ("user." + name).c_str(), value.data(), value.size(), 0) == 0;
}

std::optional<std::string> attribute(const fs::path& path, const std::string& name) {
    std::string key = "user." + name;
    ssize_t n = ::getxattr(path.c_str(), key.c_str(), nullptr, 0);
    if (n < 0) return std::nullopt;
    std::string value(static_cast<size_t>(n), '\0');
    n = ::getxattr(path.c_str(), key.c_str(), value.data(), value.size());
    if (n < 0) return std::nullopt;
    // The value may have shrunk since its size was asked, so the second length counts.
    value.resize(static_cast<size_t>(n));
    return value;
}

std::optional<int64_t> availableSpace(const fs::path& path) {
    struct statvfs s{};
    if (::statvfs(path.c_str(), &s) != 0) return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes and leaves out those reserved for root: 1,000
    // blocks of 4,096 bytes give 4,096,000.
    return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
}

}  // namespace tarvel::FileOps
