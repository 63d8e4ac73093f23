// The cases every backend's mounted drive answers through the kernel, shared by the
// mount tests of each kind of cloud. Where a backend answers differently the row
// says so in its own column.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarvel::testing {

enum class MountedKind { googleDrive, sftp };

// errno of a call that must fail (0 when it succeeded).
template <typename F>
int failure(F&& f) {
    errno = 0;
    return f() < 0 ? errno : 0;
}

struct RefusalCase {
    const char* what;
    std::function<int()> call;
    int googleDrive;  // the errno expected on each kind of cloud (0: allowed)
    int sftp;
    int expected(MountedKind kind) const { return kind == MountedKind::sftp ? sftp : googleDrive; }
};

// What the drive refuses. `top` is a cloud's folder holding Docs/a.txt and
// Docs/b.txt, `other` another cloud's folder. None of the refused calls changes Docs.
inline std::vector<RefusalCase> refusalCases(const std::filesystem::path& mount, const std::filesystem::path& top,
                                             const std::filesystem::path& other) {
    const auto a = top / "Docs" / "a.txt";
    const auto b = top / "Docs" / "b.txt";
    const std::string bad = (top / "caf\xe9.txt").string();
    return {
        {"mkdir in the root", [=] { return ::mkdir((mount / "new").c_str(), 0755); }, EPERM, EPERM},
        {"create in the root", [=] { return ::open((mount / "f").c_str(), O_CREAT | O_WRONLY, 0644); }, EPERM, EPERM},
        {"rmdir of a top folder", [=] { return ::rmdir(top.c_str()); }, EPERM, EPERM},
        {"rename of a top folder", [=] { return ::rename(top.c_str(), (mount / "G").c_str()); }, EPERM, EPERM},
        {"move across clouds", [=] { return ::rename(a.c_str(), (other / "a.txt").c_str()); }, EXDEV, EXDEV},
        {"no-replace onto an existing file",
         [=] { return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE); }, EEXIST, EEXIST},
        {"exchange", [=] { return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE); }, EINVAL,
         EINVAL},
        {"hard link", [=] { return ::link(a.c_str(), (top / "Docs" / "hard").c_str()); }, EPERM, EPERM},
        {"fifo", [=] { return ::mknod((top / "fifo").c_str(), S_IFIFO | 0644, 0); }, EPERM, EPERM},
        {"a name that is not UTF-8, created", [=] { return ::open(bad.c_str(), O_CREAT | O_WRONLY, 0644); }, EILSEQ,
         EILSEQ},
        {"a name that is not UTF-8, looked up",
         [=] {
             struct stat st{};
             return ::stat(bad.c_str(), &st);
         },
         EILSEQ, EILSEQ},
        {"an attribute outside the user namespace", [=] { return ::setxattr(a.c_str(), "trusted.x", "v", 1, 0); },
         EOPNOTSUPP, EOPNOTSUPP},
        {"a directory opened for writing", [=] { return ::open(top.c_str(), O_WRONLY); }, EISDIR, EISDIR},
        // The server holds its trash in the drive folder under this name.
        {"a folder named as the server's trash, in the drive's root",
         [=] { return ::mkdir((top / "Tarvel Drive Trash").c_str(), 0755); }, 0, EACCES},
    };
}

// A stat that must succeed.
inline struct stat statOf(const std::filesystem::path& p) {
    struct stat st{};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p << ": " << std::strerror(errno);
    return st;
}

inline std::chrono::nanoseconds sinceEpoch(const struct timespec& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Each change of a folder's entries moves the folder's modification and change
// times to the time of the change, as a local file system does. `elsewhere` is
// another folder of the same cloud (moves out and back in).
inline void expectFolderTimesFollowItsEntries(const std::filesystem::path& folder,
                                              const std::filesystem::path& elsewhere) {
    const auto f = folder / "f", g = folder / "g", d = folder / "d", l = folder / "l", away = elsewhere / "g";
    struct Case {
        const char* what;
        std::function<int()> call;
        bool movesElsewhere;
    } cases[] = {
        {"create a file", [=] {
             const int fd = ::open(f.c_str(), O_CREAT | O_WRONLY, 0644);
             return fd < 0 ? -1 : ::close(fd);
         }, false},
        {"make a folder", [=] { return ::mkdir(d.c_str(), 0755); }, false},
        {"make a link", [=] { return ::symlink("f", l.c_str()); }, false},
        {"rename within", [=] { return ::rename(f.c_str(), g.c_str()); }, false},
        {"move out", [=] { return ::rename(g.c_str(), away.c_str()); }, true},
        {"move in", [=] { return ::rename(away.c_str(), g.c_str()); }, true},
        {"remove a file", [=] { return ::unlink(g.c_str()); }, false},
        {"remove a link", [=] { return ::unlink(l.c_str()); }, false},
        {"remove a folder", [=] { return ::rmdir(d.c_str()); }, false},
    };
    const struct timespec old[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    for (const auto& c : cases) {
        for (const auto& p : {folder, elsewhere})
            ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old, 0), 0) << c.what << ": " << std::strerror(errno);
        struct timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const auto before = std::chrono::floor<std::chrono::seconds>(sinceEpoch(now));  // every cloud keeps seconds
        ASSERT_EQ(c.call(), 0) << c.what << ": " << std::strerror(errno);
        for (const auto& p : {folder, elsewhere}) {
            const bool changed = p == folder || c.movesElsewhere;
            const struct stat st = statOf(p);
            EXPECT_EQ(sinceEpoch(st.st_mtim) >= before, changed) << c.what << ": mtime of " << p;
            EXPECT_EQ(sinceEpoch(st.st_ctim) >= before, changed) << c.what << ": ctime of " << p;
        }
    }
}

// Owners: the mount's own user and group are accepted, changing nothing; any other is
// refused. Times: the access time is kept as set, apart from the modification time,
// to the precision the cloud keeps (`precision`), on a stored file, a folder and a
// file being written.
inline void expectOwnersAndTimesTellTheTruth(const std::filesystem::path& file, const std::filesystem::path& folder,
                                             const std::filesystem::path& fresh, std::chrono::nanoseconds precision) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    for (const auto& p : {file, folder}) {
        EXPECT_EQ(failure([&] { return ::chown(p.c_str(), uid, gid); }), 0) << p;
        EXPECT_EQ(failure([&] { return ::chown(p.c_str(), uid, static_cast<gid_t>(-1)); }), 0) << p;
        EXPECT_EQ(failure([&] { return ::chown(p.c_str(), uid + 1000, static_cast<gid_t>(-1)); }), EPERM) << p;
        EXPECT_EQ(failure([&] { return ::chown(p.c_str(), static_cast<uid_t>(-1), gid + 1000); }), EPERM) << p;
        EXPECT_EQ(failure([&] { return ::lchown(p.c_str(), uid + 1, gid + 1); }), EPERM) << p;
        const struct stat st = statOf(p);
        EXPECT_EQ(st.st_uid, uid) << p;
        EXPECT_EQ(st.st_gid, gid) << p;
    }

    const auto kept = [&](const struct timespec& t) { return sinceEpoch(t) - sinceEpoch(t) % precision; };
    const struct timespec atime = {1'234'567'890, 987'654'321}, mtime = {1'300'000'000, 123'456'789};
    for (const auto& p : {file, folder}) {
        const auto mtimeBefore = sinceEpoch(statOf(p).st_mtim);
        const struct timespec onlyAccess[2] = {atime, {0, UTIME_OMIT}};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), onlyAccess, 0), 0) << p << ": " << std::strerror(errno);
        const struct stat st = statOf(p);
        EXPECT_EQ(sinceEpoch(st.st_atim), kept(atime)) << p;
        EXPECT_EQ(sinceEpoch(st.st_mtim), mtimeBefore) << p;
    }
    // A stored file's new time may wait for its upload engine; a folder's does not.
    const struct timespec onlyModified[2] = {{0, UTIME_OMIT}, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), onlyModified, 0), 0) << std::strerror(errno);
    EXPECT_EQ(sinceEpoch(statOf(folder).st_mtim), kept(mtime));
    EXPECT_EQ(sinceEpoch(statOf(folder).st_atim), kept(atime));

    const int fd = ::open(fresh.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "data", 4), 4);
    const struct timespec both[2] = {atime, mtime};
    ASSERT_EQ(::futimens(fd, both), 0) << std::strerror(errno);
    struct stat st{};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(sinceEpoch(st.st_atim), kept(atime));
    EXPECT_EQ(sinceEpoch(st.st_mtim), kept(mtime));
    ASSERT_EQ(::close(fd), 0);
    st = statOf(fresh);
    EXPECT_EQ(sinceEpoch(st.st_atim), kept(atime));
    EXPECT_EQ(sinceEpoch(st.st_mtim), kept(mtime));
}

// A symbolic link's target of PATH_MAX - 1 bytes is kept whole.
inline void expectTheLongestLinkTargetKept(const std::filesystem::path& link) {
    std::string target;
    while (target.size() + 2 < PATH_MAX - 1) target += "x/";
    target.resize(PATH_MAX - 1, 'y');
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << std::strerror(errno);
    std::string back(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink(link.c_str(), back.data(), back.size());
    ASSERT_EQ(n, PATH_MAX - 1) << std::strerror(errno);
    back.resize(static_cast<size_t>(n));
    EXPECT_TRUE(back == target);
}

// One writer saving the same file over and over, each save closed and reopened at
// once while the uploads of the saves before are still on their way: every reopen
// sees the size the last close left, and what the caller then finds on the server
// must be that last save alone (no conflict copy, no upload part file). Returns the
// bytes of the last save.
inline std::string saveOneFileOverAndOver(const std::filesystem::path& file, int saves) {
    std::string bytes;
    for (int i = 0; i < saves; ++i) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(fd, 0) << "save " << i << ": " << std::strerror(errno);
        if (fd < 0) return bytes;
        if (i % 3 == 2) {
            // A save that only shortens or lengthens the file.
            const size_t size = (static_cast<size_t>(i) * 7919) % 20000;
            EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << std::strerror(errno);
            bytes.resize(size, '\0');
        } else {
            const size_t at = (static_cast<size_t>(i) * 104729) % 16000;
            const std::string chunk(1000 + static_cast<size_t>(i) * 37 % 9000, static_cast<char>('a' + i % 26));
            EXPECT_EQ(::pwrite(fd, chunk.data(), chunk.size(), static_cast<off_t>(at)),
                      static_cast<ssize_t>(chunk.size()));
            if (bytes.size() < at + chunk.size()) bytes.resize(at + chunk.size(), '\0');
            bytes.replace(at, chunk.size(), chunk);
        }
        EXPECT_EQ(::close(fd), 0) << std::strerror(errno);
        const int again = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(again, 0) << std::strerror(errno);
        struct stat st{};
        EXPECT_EQ(::fstat(again, &st), 0);
        EXPECT_EQ(st.st_size, static_cast<off_t>(bytes.size())) << "the size after reopening save " << i;
        ::close(again);
    }
    return bytes;
}

}  // namespace tarvel::testing
