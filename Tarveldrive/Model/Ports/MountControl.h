// The platform's mount operations, as the model needs them: read the mount table for
// the drive, prepare the mount point, run the file system, unmount, and hold the
// mount root open for the eject guard.
//
// The drive is mounted when the mount table lists a "fuse.tarveldrive" entry at exactly
// the mount point (the entry on top when several are stacked) and its daemon still
// runs. The table is read from /proc, never by stat() of the mount point: a hung
// daemon would block that call for good. A listed mount whose daemon is gone (killed,
// crashed) is a dead mount: it counts as not mounted, and prepareMountPoint clears it.
//
// Every call may block (a process run, a poll); callers run them from background
// work. Implementations are safe to call from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace tarvel::app {

// A mount step that failed; what() is the text shown to the user. A tool that ran and
// failed reads "<program path> failed (<status>): <its trimmed standard error>".
class MountError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MountControl {
public:
    // Mount flags as statvfs reports them (ST_RDONLY, ST_NOSUID, ST_NODEV, ST_NOEXEC, ...).
    using Flags = std::uint32_t;

    virtual ~MountControl() = default;

    // The flags of the drive's live mount at `mountPoint`; none when nothing is
    // mounted there, another file system is, or the drive's mount there is dead.
    virtual std::optional<Flags> mountFlags(const std::filesystem::path& mountPoint) = 0;

    // Whether the mount table lists the drive's mount at `mountPoint`, live or dead:
    // false once it was unmounted (by anyone), true while a dead mount stays behind.
    virtual bool listed(const std::filesystem::path& mountPoint) = 0;

    // Makes `folder` and its missing parents (0700). Throws std::filesystem::filesystem_error.
    virtual void makeFolder(const std::filesystem::path& folder) = 0;

    // Makes the mount point ready: clears a dead mount of the drive left at it, makes
    // the folder and its missing parents, and refuses (MountError naming the folder) a
    // folder that holds anything, since a mount would hide those files.
    // REQUIRES: the drive is not mounted live at `mountPoint`.
    virtual void prepareMountPoint(const std::filesystem::path& mountPoint) = 0;

    // Runs the file system for `resource` at `mountPoint` and waits until it reports
    // the drive mounted or fails. A run that outlasts its time limit is ended and
    // reported. Throws MountError (tool failures read as described above).
    virtual void runFileSystem(const std::filesystem::path& resource, const std::filesystem::path& mountPoint) = 0;

    // Unmounts the drive. Plain: fails while anything on the drive is open (or held
    // by holdRoot). Forced: detaches it lazily whatever is open, then asks its daemon
    // to stop. True when the unmount command succeeded; the caller checks the table.
    virtual bool unmount(const std::filesystem::path& mountPoint, bool force) = 0;

    // Waits between the checks of a forced unmount.
    virtual void pause(std::chrono::milliseconds duration) = 0;

    // Opens the mount root (O_DIRECTORY) and keeps it open, so a plain unmount by
    // anyone fails busy. True when held (also when it was held already). Opens nothing
    // when the drive isn't mounted live. May block while the drive's daemon answers.
    virtual bool holdRoot(const std::filesystem::path& mountPoint) = 0;
    // Closes the held descriptor, if any.
    virtual void releaseRoot() = 0;
    // Whether the held mount has left the mount table (lazily detached by someone)
    // while the descriptor keeps it alive. False when nothing is held.
    virtual bool heldRootDetached() = 0;
};

}  // namespace tarvel::app
