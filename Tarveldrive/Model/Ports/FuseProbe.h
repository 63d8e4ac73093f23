// Whether this system is ready to mount the drive, as the FUSE readiness guide shows it:
// one check per thing a user mount needs, in the order a person fixes them. Each failed
// check carries the words to show and a command the user can copy and run; the
// application never escalates privileges itself.
//
// The checks: the kernel's FUSE support (module loaded or built in), read and write
// access to /dev/fuse, a set-uid root `fusermount3`, a usable mount point (a folder we
// can make or own, not a dead mount left by a daemon that died, nothing else mounted
// there), and, only when a setting asks for other users' access, "user_allow_other"
// in /etc/fuse.conf.
//
// probe() may block (it reads /proc, /sys and /etc and stats files); callers run it
// from background work. Implementations are safe to call from several threads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvel::app {

enum class FuseCheck {
    kernelModule,   // the kernel knows the "fuse" file system
    deviceAccess,   // /dev/fuse exists and this user may read and write it
    fusermount,     // fusermount3 is installed, owned by root and set-uid
    mountPoint,     // the mount point is usable (not dead, not foreign, makeable)
    allowOther,     // /etc/fuse.conf allows other users' access (only when asked)
};

struct FuseCheckResult {
    FuseCheck check = FuseCheck::kernelModule;
    bool passed = false;
    // Why it failed, in the user's words; empty when passed.
    std::string problem;
    // A shell command that fixes it, safe to paste (paths are quoted); empty when
    // passed or when there is no command for it.
    std::string command;
    friend bool operator==(const FuseCheckResult&, const FuseCheckResult&) = default;
};

struct FuseReadiness {
    // Every check that applies, in FuseCheck order (allowOther only when asked for).
    std::vector<FuseCheckResult> checks;

    bool ready() const {
        for (const auto& c : checks)
            if (!c.passed) return false;
        return true;
    }
    // The first failed check, or nullptr when ready.
    const FuseCheckResult* firstFailure() const {
        for (const auto& c : checks)
            if (!c.passed) return &c;
        return nullptr;
    }
};

class FuseProbe {
public:
    virtual ~FuseProbe() = default;

    // Runs every check for a mount at `mountPoint`; `allowOther` adds the fuse.conf
    // check. Never throws: a check that cannot tell counts as failed with its reason.
    virtual FuseReadiness probe(const std::filesystem::path& mountPoint, bool allowOther) = 0;
};

}  // namespace tarvel::app
