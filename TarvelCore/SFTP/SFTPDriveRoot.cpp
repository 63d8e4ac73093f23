// The drive root (the login's folder), the trash and key-file records, and the
// server's disk space.
#include "SFTP/SFTPDrive.h"

#include "SFTP/SFTPDrivePaths.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPIdentity.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace tarvel {

// Makes nothing on the server. It checks that the login's folder is a folder and builds a record
// for it, with the local clock as creation time.
DriveFile SFTPDrive::findOrCreateRoot(std::stop_token stop) {
    SFTPLogin login = readLogin();
    SFTPAttributes attributes = statStep(login.folder, true, stop);
    if (!attributes.isDirectory()) throw SFTPError(SFTPError::Kind::notAFolder, login.folder);
    DriveFile out;
    out.id = root(stop);
    out.name = "Tarvel Drive";
    out.mimeType = std::string(DriveFile::folderMimeType);
    out.createdTime = clock_.now();
    return out;
}

// Describes the trash without checking that it is there; moveToTrash makes the folder when the
// first item needs it.
DriveFile SFTPDrive::findOrCreateTrash(const std::string& rootId, std::stop_token stop) {
    DriveFile out;
    out.id = SFTPIdentity::trashID(root(stop));
    out.name = std::string(SFTPIdentity::trashName);
    out.mimeType = std::string(DriveFile::folderMimeType);
    out.parents = std::vector<std::string>{rootId};
    out.appProperties = std::map<std::string, std::string>{{"tdTrash", "1"}};
    return out;
}

std::optional<DriveFile> SFTPDrive::findMeta(const std::string& rootId, std::stop_token stop) {
    SFTPLogin login = readLogin();
    const std::string name(SFTPIdentity::metaName);
    const std::string keyPath = SFTPDrivePaths::join(login.folder, name);
    const std::string keyId = id(rootId, name);
    auto answer = [&](const SFTPAttributes& a) -> std::optional<DriveFile> {
        if (a.isDirectory()) return std::nullopt;
        return file(keyId, rootId, name, a, std::nullopt, std::nullopt, stop);
    };
    try {
        return answer(statStep(keyPath, true, stop));
    } catch (const DriveError& e) {
        // Only a missing key file leads on to the set-aside copy. After any other error the file
        // may still be there, so nothing may be moved onto its name.
        if (e.kind() != DriveError::Kind::notFound) throw;
    }
    // A replacement of the key file cut short leaves the old copy set aside.
    const std::string aside = SFTPDrivePaths::join(login.folder, SFTPIdentity::asideName(keyId));
    if (!exists(aside, stop)) return std::nullopt;
    runner_.move(aside, keyPath, 0, true, stop);
    return answer(statStep(keyPath, true, stop));
}

namespace {

// count * unit, held at the largest byte count a record can carry.
uint64_t bytes(uint64_t count, uint64_t unit) {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Dividing first finds the overflow before it happens. With a unit of 4096 the bound is 2^51 -
    // 1 blocks, so a count of 2^60 gives kMax instead of a wrapped product.
    if (unit != 0 && count > kMax / unit) return kMax;
    return std::min(count * unit, kMax);
}

}  // namespace

// Usage is what is left after the available blocks: 1000 blocks with 250 available and a unit of
// 4096 give a limit of 4,096,000 and a usage of 3,072,000. A server that reports more available
// than total gets a usage of 0, not a negative one.
std::pair<int64_t, int64_t> SFTPDrive::diskFigures(const SFTPSpace& space) {
    const uint64_t unit = space.fragmentSize ? space.fragmentSize : space.blockSize;
    const auto limit = static_cast<int64_t>(bytes(space.blocks, unit));
    const auto available = static_cast<int64_t>(bytes(space.blocksAvailable, unit));
    return {limit, limit > available ? limit - available : 0};
}

DriveAbout SFTPDrive::about(std::stop_token stop) {
    // Stands outside the try on purpose: a server that cannot be reached must fail the whole call,
    // while missing disk figures below must not.
    runner_.withClient<std::string>(true, [](SFTPClient& c) { return c.realpath("."); }, stop);
    SFTPLogin login = readLogin();
    DriveAbout out;
    out.email = login.email();
    try {
        const std::string folder = login.folder;
        SFTPSpace space = runner_.withClient<SFTPSpace>(true, [folder](SFTPClient& c) { return c.statvfs(folder); }, stop);
        std::tie(out.limit, out.usage) = diskFigures(space);
    } catch (...) {
        // No disk figures (a server without the extension, a refused path): no limit.
    }
    return out;
}

}  // namespace tarvel
