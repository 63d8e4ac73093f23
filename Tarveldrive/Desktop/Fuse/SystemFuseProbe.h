// The FUSE readiness probe of this system: reads the kernel's file system list and
// module folder, stats /dev/fuse and fusermount3, looks at the mount point and the
// mount table, and reads /etc/fuse.conf. Every path is taken below `root` ("/" for the
// system; a test gives a folder laid out like one), except the mount point, which is
// given whole. Access is judged from the owner, group and mode against the user's ids,
// so a probe run as root answers for the user it names.
// Thread-safe: holds only its options.
#pragma once

#include "Tarveldrive/Model/Ports/FuseProbe.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace tarvel::app {

class SystemFuseProbe : public FuseProbe {
public:
    struct Options {
        std::filesystem::path root = "/";
        // Folders searched for fusermount3, below root, in order.
        std::vector<std::filesystem::path> binFolders = {"usr/local/bin", "usr/bin", "bin", "usr/sbin", "sbin"};
        uid_t uid;
        std::vector<gid_t> gids;
        // The mount table, below root.
        std::filesystem::path mountInfo = "proc/self/mountinfo";
        // Whether the drive listed at a mount point is served (its daemon runs): the
        // mount control's mountFlags. Unset: a stat tells, which blocks while a daemon
        // hangs.
        std::function<bool(const std::filesystem::path&)> driveLive;
    };

    // The system's probe for the running user.
    SystemFuseProbe();
    explicit SystemFuseProbe(Options options);

    FuseReadiness probe(const std::filesystem::path& mountPoint, bool allowOther) override;

    // `text` as one shell word: single-quoted, inner quotes closed and escaped.
    static std::string shellQuoted(std::string_view text);

private:
    FuseCheckResult kernelModule() const;
    FuseCheckResult deviceAccess() const;
    FuseCheckResult fusermount() const;
    FuseCheckResult mountPoint(const std::filesystem::path& mountPoint) const;
    FuseCheckResult allowOther() const;
    bool mayReadWrite(uid_t owner, gid_t group, mode_t mode) const;

    Options options_;
};

}  // namespace tarvel::app
