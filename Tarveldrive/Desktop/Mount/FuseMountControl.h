// The mount control of a FUSE system: the drive is the program `tarveldrive-fs
// <resource folder> <mount point>` (its parent exits 0 once the drive is mounted),
// found in /proc/self/mountinfo as "fuse.tarveldrive"; its daemon is the process
// whose command line is that program with that mount point. Unmounting uses
// `fusermount3 -u` (forced: `fusermount3 -u -z`, then SIGTERM to the daemon, which
// flushes for at most 5 s and exits).
// Thread-safe: the held root descriptor and the daemon last found have their own
// locks; everything else is a process run or a read of /proc.
#pragma once

#include "Tarveldrive/Model/Ports/MountControl.h"
#include "Tarveldrive/Desktop/Mount/RunTool.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tarvel::app {

class FuseMountControl : public MountControl {
public:
    struct Options {
        std::filesystem::path program;                      // tarveldrive-fs
        std::filesystem::path fusermount = "fusermount3";   // looked up in PATH when bare
        ToolLimits limits;                                  // of the file system's start
        std::filesystem::path mountInfo = "/proc/self/mountinfo";
    };

    // The mount control with `tarveldrive-fs` beside the running program, else the one
    // in PATH.
    FuseMountControl();
    explicit FuseMountControl(Options options);
    ~FuseMountControl() override;
    FuseMountControl(const FuseMountControl&) = delete;
    FuseMountControl& operator=(const FuseMountControl&) = delete;

    std::optional<Flags> mountFlags(const std::filesystem::path& mountPoint) override;
    bool listed(const std::filesystem::path& mountPoint) override;
    // The file system program it runs; its failures are reported under this path.
    const std::filesystem::path& program() const { return options_.program; }
    void makeFolder(const std::filesystem::path& folder) override;
    void prepareMountPoint(const std::filesystem::path& mountPoint) override;
    void runFileSystem(const std::filesystem::path& resource, const std::filesystem::path& mountPoint) override;
    bool unmount(const std::filesystem::path& mountPoint, bool force) override;
    void pause(std::chrono::milliseconds duration) override;
    bool holdRoot(const std::filesystem::path& mountPoint) override;
    void releaseRoot() override;
    bool heldRootDetached() override;

    // The daemon serving the drive at `mountPoint`, or 0 when none runs.
    pid_t daemonOf(const std::filesystem::path& mountPoint) const;

    // The text prepareMountPoint throws for a folder that holds files.
    static std::string notEmptyMessage(const std::filesystem::path& mountPoint);

private:
    std::filesystem::path fusermount() const;

    Options options_;
    std::mutex heldLock_;
    int held_ = -1;
    std::uint64_t heldMount_ = 0;
    mutable std::mutex daemonLock_;
    mutable pid_t lastDaemon_ = 0;  // a session leader once seen serving a mount point
};

}  // namespace tarvel::app
