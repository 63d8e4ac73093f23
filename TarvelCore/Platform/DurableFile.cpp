#include "Platform/DurableFile.h"

#include "Platform/FileOps.h"
#include "Platform/KeptThreads.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <system_error>

namespace tarvel::DurableFile {

void writeBehind(int fd, int64_t offset, int64_t length) {
    if (offset < 0 || length <= 0 || length > INT64_MAX - offset) return;
    const int64_t from = offset / kWritebackStep * kWritebackStep;
    const int64_t to = (offset + length) / kWritebackStep * kWritebackStep;
    if (to > from) ::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE);
}

bool syncWithFolder(int fd, const std::filesystem::path& folder) {
    int folderError = 0;
    const auto syncFolder = [&] {
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || ::fsync(dir) != 0) folderError = errno;
        if (dir >= 0) ::close(dir);
    };
    // The folder's flush runs on a kept thread: one made per call would cost more than
    // many small files' flushes.
    // The job owns the promise: it may still be returning from set_value when the wait
    // below ends.
    auto folderDone = std::make_shared<std::promise<void>>();
    std::future<void> folderSynced = folderDone->get_future();
    bool elsewhere = true;
    try {
        KeptThreads::shared().run([&syncFolder, folderDone] {
            syncFolder();
            folderDone->set_value();
        });
    } catch (const std::system_error&) {
        elsewhere = false;  // no thread to spare: one after the other
    }
    const int fileError = ::fsync(fd) == 0 ? 0 : errno;
    if (elsewhere)
        folderSynced.wait();
    else
        syncFolder();
    if (fileError || folderError) {
        errno = fileError ? fileError : folderError;
        return false;
    }
    return true;
}

bool syncFolderShared(const std::filesystem::path& folder) {
    // Callers are numbered as they come; an fsync started after caller n covers it.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        uint64_t asked = 0;
        bool running = false;
        uint64_t covered = 0;  // what the last finished fsync covered
        int error = 0;         // and how it ended
    };
    static std::mutex foldersMutex;
    static std::map<std::filesystem::path, std::shared_ptr<Shared>> folders;
    std::shared_ptr<Shared> shared;
    {
        std::lock_guard lock(foldersMutex);
        std::shared_ptr<Shared>& slot = folders[folder];
        if (!slot) slot = std::make_shared<Shared>();
        shared = slot;
    }
    std::unique_lock lock(shared->mutex);
    const uint64_t mine = ++shared->asked;
    for (;;) {
        if (shared->covered >= mine) {
            if (shared->error == 0) return true;
            errno = shared->error;
            return false;
        }
        if (shared->running) {
            shared->done.wait(lock);
            continue;
        }
        shared->running = true;
        const uint64_t covers = shared->asked;
        lock.unlock();
        int error = 0;
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0 || ::fsync(dir) != 0) error = errno;
        if (dir >= 0) ::close(dir);
        lock.lock();
        shared->running = false;
        shared->covered = covers;
        shared->error = error;
        shared->done.notify_all();
    }
}

bool writeNew(const std::filesystem::path& path, std::string_view bytes) {
    if (!FileOps::writeNew(path, bytes)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && syncWithFolder(fd, path.parent_path());
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) {
        ::unlink(path.c_str());
        errno = err;
    }
    return ok;
}

}  // namespace tarvel::DurableFile
