// The read handles one SFTP session keeps open between reads of the same file, so
// that a read costs no OPEN and CLOSE round trips. Bookkeeping only: the session
// sends the requests and closes what this hands back as due for closing.
//
// At most `capacity` handles are kept; past it the least recently used one not in
// use goes, and when every kept one is in use a new one is not kept (its user closes
// it). A handle unused for `idle` is due, and one opened `age` ago is not handed out
// again: a file replaced by another of the same size, times and mode is found
// within that time. A place this session changes (a write,
// rename, removal, link, or a mode or time set) and every place below it lose their
// handles: a handle names the file it was opened on, which may no longer be the file
// at its path. A handle in use is closed only once its last user let go; a handle
// marked dropped is never handed out again.
// Thread-safe. The handles live no longer than their session: when it ends they are
// simply forgotten (the server closes them with the session). The clock is read only
// while handles are kept.
#pragma once

#include "Platform/Clock.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

class SFTPHandles {
public:
    static constexpr size_t kCapacity = 16;
    static constexpr Duration kIdle = std::chrono::seconds(10);
    static constexpr Duration kAge = std::chrono::seconds(60);

    explicit SFTPHandles(Clock& clock, size_t capacity = kCapacity, Duration idle = kIdle, Duration age = kAge);

    // A kept handle of `path`, now in use by one more user; none when none is kept.
    std::optional<std::string> take(const std::string& path);
    // Keeps a handle just opened on `path` for its user (in use); false when it
    // cannot be kept (every kept handle is in use): the user closes it itself.
    // `due` receives a handle that made room and is to be closed now.
    bool keep(const std::string& path, const std::string& handle, std::vector<std::string>& due);
    // The user of a kept handle let go; with `drop` the handle is not handed out again
    // (a failed read, a file that is no longer the one at the path). The handles due
    // for closing now.
    std::vector<std::string> release(const std::string& handle, bool drop);
    // `path` and everything below it changed: their handles are not handed out again.
    // The handles due for closing now.
    std::vector<std::string> changed(const std::string& path);
    // The handles idle for `idle` or longer, now forgotten and due for closing.
    std::vector<std::string> expire();
    // When the next kept handle falls idle (an uptime of the clock); none when none.
    std::optional<Duration> nextExpiry() const;
    // How many handles are open (kept, or dropped and still in use).
    size_t open() const;

private:
    struct Entry {
        std::string path;
        std::string handle;
        int users = 0;
        bool dropped = false;
        Duration used{0};
        Duration opened{0};
    };
    // Removes the dropped entries without users into `due`. REQUIRES: mutex_
    void collect(std::vector<std::string>& due);

    Clock& clock_;
    const size_t capacity_;
    const Duration idle_;
    const Duration age_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // few: a list is quicker than a map
};

}  // namespace tarvel
