// Deletion for good: a file with one REMOVE, a folder depth first with everything in
// it. A link is always removed as a link, whatever it points to.
#include "SFTP/SFTPDrive.h"

#include "SFTP/SFTPDrivePaths.h"

namespace tarvel {

void SFTPDrive::remove(const std::string& id, std::stop_token stop) {
    try {
        const std::string itemPath = path(id, stop);
        settleAside(id, itemPath, stop);
        removeTree(itemPath, std::nullopt, stop);
    } catch (const DriveError& e) {
        if (e.kind() != DriveError::Kind::notFound) throw;
    }
    std::lock_guard lock(mutex_);
    forget(id);
    gone_.insert(id);
}

void SFTPDrive::removeTree(const std::string& path, std::optional<SFTPAttributes> attributes, std::stop_token stop,
                           int depth) {
    // A server answering folders inside folders without end must not exhaust the stack.
    if (depth > kMaxTreeDepth) throw DriveError::http(400, "sftp", "folders nested too deep to remove");
    if (!attributes) attributes = statStep(path, false, stop);
    if (!attributes->isDirectory()) {
        runner_.withClient<void>(false, [path](SFTPClient& c) { c.remove(path); }, stop);
        return;
    }
    for (const SFTPName& entry : runner_.readDirectory(path, stop)) {
        if (entry.name == "." || entry.name == "..") continue;
        const std::string child = SFTPDrivePaths::join(path, entry.name);
        // A server may describe a link by what it points to; only LSTAT's word lets
        // the walk descend, so a link to a folder (maybe outside the drive) is
        // removed as a link and its target is never touched.
        std::optional<SFTPAttributes> known;
        if (!entry.attributes.isDirectory()) known = entry.attributes;
        try {
            removeTree(child, known, stop, depth + 1);
        } catch (const DriveError& e) {
            if (e.kind() != DriveError::Kind::notFound) throw;
        }
    }
    runner_.withClient<void>(false, [path](SFTPClient& c) { c.rmdir(path); }, stop);
}

}  // namespace tarvel
