// The kernel side of the mounted drive: the libfuse3 low-level session that maps
// every kernel request onto TarvelVolume and its POSIX errors onto replies. It owns
// no policy. Inode = item identifier (the volume root, item 2, is the kernel's root
// inode 1); every entry reply counts one kernel reference, readdirplus entries
// included, and forget drops them. Generation is constant: ids are never reused.
//
// Handlers only check names (EILSEQ for names that are not UTF-8) and hand the
// request to a bounded pool of workers, which call the volume and reply exactly once.
// Entries and attributes are trusted for about a second; an open keeps the kernel's
// page cache only while the file's size and time are those of the last open.
//
// Thread-safety: mount, run and exit may be called from different threads; run
// blocks until the session ends (unmount or exit). Destroying the adapter unmounts.
#pragma once

#include "FileSystem/TarvelVolume.h"

#include <filesystem>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace tarvel {

class FuseAdapter {
public:
    struct Options {
        int workers = 16;
        double entryTimeout = 1.0;
        double attrTimeout = 1.0;
        unsigned maxIO = 1u << 20;  // max_read, max_write and read-ahead
        bool debug = false;
        bool allowOther = false;  // other users may reach the drive (mode bits still apply)
    };

    FuseAdapter(TarvelVolume& volume, Options options);
    ~FuseAdapter();
    FuseAdapter(const FuseAdapter&) = delete;
    FuseAdapter& operator=(const FuseAdapter&) = delete;

    // Mounts the drive at `mountPoint` (fsname "tarveldrive", subtype "tarveldrive").
    // Throws std::runtime_error when the session cannot be made or mounted; its text
    // says when other users were to be allowed and the FUSE configuration forbids it.
    void mount(const std::filesystem::path& mountPoint);
    // Why a user `uid` cannot mount with allow_other under the FUSE configuration
    // file `fuseConfig` (no uncommented "user_allow_other" line, root excepted);
    // none when it can.
    static std::optional<std::string> allowOtherRefusal(uid_t uid, const std::filesystem::path& fuseConfig);
    static constexpr const char* kFuseConfig = "/etc/fuse.conf";
    // Serves requests until the drive is unmounted or exit() is called; returns 0 on
    // a clean end.
    int run();
    // SIGINT, SIGTERM and SIGHUP end run(). REQUIRES: mounted.
    void installSignalHandlers();
    // Ends run() (from any thread, signal handlers excluded).
    void exit();
    // Detaches the kernel mount if it is still there.
    void unmount();
    // How many requests were handed to the workers so far (grows while busy).
    uint64_t served() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarvel
