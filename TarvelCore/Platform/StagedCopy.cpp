#include "Platform/StagedCopy.h"

#include "Platform/DurableFile.h"
#include "Platform/FileOps.h"
#include "Platform/KeptThreads.h"
#include "Platform/UniqueFd.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <memory>
#include <system_error>

namespace tarvel::StagedCopy {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::system_error(errno, std::system_category(), what); }

void copyBytes(int in, int out, off_t size) {
    off_t done = 0;
    bool plain = false;
    while (done < size) {
        ssize_t n;
        if (!plain) {
            n = ::copy_file_range(in, nullptr, out, nullptr, size_t(size - done), 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
                plain = true;
                continue;
            }
        } else {
            char buffer[1 << 16];
            n = ::read(in, buffer, sizeof buffer);
            if (n > 0) {
                for (ssize_t w = 0; w < n;) {
                    ssize_t m = ::write(out, buffer + w, size_t(n - w));
                    if (m < 0) {
                        if (errno == EINTR) continue;
                        fail("write");
                    }
                    w += m;
                }
            }
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("copy");
        }
        if (n == 0) break;  // the source shrank meanwhile: the copy holds what was there
        done += n;
    }
}

// Copies into the new file `to` and returns it open, not yet synced.
UniqueFd copyUnsynced(const std::filesystem::path& from, const std::filesystem::path& to) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail("open " + from.string());
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) fail("stat");
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        fail("not a regular file: " + from.string());
    }
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0 && errno == EEXIST) {
        // A leftover at the name (rare): replaced. A fresh name costs no unlink.
        ::unlink(to.c_str());
        out = UniqueFd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    }
    if (out.get() < 0) fail("create " + to.string());
    try {
        if (::ioctl(out.get(), FICLONE, in.get()) != 0) copyBytes(in.get(), out.get(), st.st_size);
        // The copy keeps the time the content was last written (or set), which the
        // upload gives the cloud file.
        const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        if (::futimens(out.get(), times) != 0) fail("date " + to.string());
    } catch (...) {
        ::unlink(to.c_str());
        throw;
    }
    return out;
}

// The copy, made durable by `synced` (false with errno set on failure); a failure
// leaves no file at `to`.
void copyDurably(const std::filesystem::path& from, const std::filesystem::path& to,
                 const std::function<bool(int fd)>& synced) {
    UniqueFd out = copyUnsynced(from, to);
    if (!synced(out.get())) {
        const int err = errno;
        ::unlink(to.c_str());
        errno = err;
        fail("fsync " + to.string());
    }
}

}  // namespace

void copy(const std::filesystem::path& from, const std::filesystem::path& to) {
    copyDurably(from, to, [](int fd) { return ::fsync(fd) == 0; });
}

namespace {

// The file's own flush and the folder's at once (one disk flush's wait, not two in a
// row), the folder's shared with the other copies made into it at the same moment.
bool syncWithSharedFolder(int fd, const std::filesystem::path& folder) {
    // The job owns the promise: it may still be returning from set_value when the
    // wait below ends. `fd` stays open until then.
    auto fileDone = std::make_shared<std::promise<int>>();
    std::future<int> fileSynced = fileDone->get_future();
    bool elsewhere = true;
    try {
        KeptThreads::shared().run([fd, fileDone] { fileDone->set_value(::fsync(fd) == 0 ? 0 : errno); });
    } catch (const std::system_error&) {
        elsewhere = false;  // no thread to spare: one after the other
    }
    int fileError = elsewhere ? 0 : (::fsync(fd) == 0 ? 0 : errno);
    const bool folderSynced = DurableFile::syncFolderShared(folder);
    const int folderError = folderSynced ? 0 : errno;
    if (elsewhere) fileError = fileSynced.get();
    if (fileError || folderError) {
        errno = fileError ? fileError : folderError;
        return false;
    }
    return true;
}

}  // namespace

void copyAndSyncFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    copyDurably(from, to, [&](int fd) { return syncWithSharedFolder(fd, to.parent_path()); });
}

namespace {

// A second name `to` of `from`, made durable by `synced` (false with errno set); false
// when the file system cannot link the two (nothing made). A failure leaves no `to`.
bool linkDurably(const std::filesystem::path& from, const std::filesystem::path& to,
                 const std::function<bool(int fd)>& synced) {
    bool linked = ::link(from.c_str(), to.c_str()) == 0;
    if (!linked && errno == EEXIST) {
        ::unlink(to.c_str());
        linked = ::link(from.c_str(), to.c_str()) == 0;
    }
    if (!linked) return false;
    UniqueFd fd(::open(to.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || !synced(fd.get())) {
        const int err = errno;
        ::unlink(to.c_str());
        errno = err;
        fail("fsync " + to.string());
    }
    return true;
}

}  // namespace

void shareAndSyncFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!linkDurably(from, to, [&](int fd) { return syncWithSharedFolder(fd, to.parent_path()); }))
        copyAndSyncFolder(from, to);
}

void share(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!linkDurably(from, to, [](int fd) { return ::fsync(fd) == 0; })) StagedCopy::copy(from, to);
}

void detach(const std::filesystem::path& path, std::string_view tempSuffix) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail("stat " + path.string());
    if (st.st_nlink <= 1) return;
    std::filesystem::path temp = path;
    temp += "." + FileOps::uuidString() + std::string(tempSuffix);
    copyUnsynced(path, temp);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        errno = err;
        fail("rename " + temp.string());
    }
}

void syncPath(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("open " + path.string());
    if (::fsync(fd.get()) != 0) fail("fsync " + path.string());
}

}  // namespace tarvel::StagedCopy
