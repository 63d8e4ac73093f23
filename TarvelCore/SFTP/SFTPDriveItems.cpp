// Looking up one item, making folders and making symbolic links.
#include "SFTP/SFTPDrive.h"

#include "CloudRecords/LinkPath.h"
#include "Platform/PosixError.h"
#include "SFTP/SFTPDrivePaths.h"
#include "SFTP/SFTPIdentity.h"

#include <cerrno>

namespace tarvel {

DriveFile SFTPDrive::get(const std::string& id, std::stop_token stop) {
    const std::string rootId = root(stop);
    if (id == rootId) return findOrCreateRoot(stop);
    if (id == SFTPIdentity::trashID(rootId)) return findOrCreateTrash(rootId, stop);
    const std::string p = path(id, stop);
    std::optional<Node> n = node(id);
    if (!n) throw DriveError(DriveError::Kind::notFound);
    SFTPAttributes attributes = statStep(p, false, stop);
    if (attributes.isSymlink()) {
        std::optional<Resolved> r = linkTarget(p, stop);
        if (!r) throw DriveError(DriveError::Kind::notFound);
        return file(id, n->parent, n->name, r->attributes.value_or(attributes), std::nullopt, r->target, stop);
    }
    return file(id, n->parent, n->name, attributes, std::nullopt, std::nullopt, stop);
}

DriveFile SFTPDrive::createFolder(const std::string& name, const std::optional<std::string>& parent,
                                  const std::optional<std::map<std::string, std::string>>& appProperties,
                                  std::stop_token stop) {
    const std::string parentId = parent ? *parent : root(stop);
    std::string stored = name;
    if (appProperties) {
        auto enc = appProperties->find("tdEnc");
        if (enc != appProperties->end() && enc->second == "1") stored += ".tdenc";
    }
    const std::string full = SFTPDrivePaths::join(path(parentId, stop), stored);
    try {
        runner_.withClient<void>(false, [full](SFTPClient& c) { c.mkdir(full); }, stop);
    } catch (const DriveError& e) {
        // A retried MKDIR whose first attempt made the folder meets it here: a folder
        // (not a link to one) already at the place is the folder asked for.
        if (e.kind() != DriveError::Kind::http || e.status() != 400) throw;
        std::optional<SFTPAttributes> there;
        try {
            there = statStep(full, false, stop);
        } catch (const DriveError&) {
        }
        if (!there || !there->isDirectory()) throw;
    }
    const std::string newId = id(parentId, stored);
    SFTPAttributes attributes = statStep(full, true, stop);
    return file(newId, parentId, stored, attributes, std::nullopt, std::nullopt, stop);
}

DriveFile SFTPDrive::createLink(const std::string& name, const std::string& parent, const std::string& content,
                                const std::optional<std::string>& target,
                                const std::map<std::string, std::string>& appProperties, std::stop_token stop) {
    const std::string folderPath = path(parent, stop);
    const std::string linkPath = SFTPDrivePaths::join(folderPath, name);
    bool real = target && !target->empty() && target->front() != '/';
    if (real) {
        SFTPLogin login = readLogin();
        real = LinkPath::portable(*target, folderPath, login.folder).has_value();
    }
    if (!real) {
        // A link that leaves the drive (or has no target) is stored as a link file.
        DriveMetadata metadata;
        metadata.name = name;
        metadata.parents = std::vector<std::string>{parent};
        metadata.appProperties.emplace();
        for (const auto& [key, value] : appProperties) (*metadata.appProperties)[key] = value;
        const std::string session = startResumableUpload(metadata, static_cast<int64_t>(content.size()), "", std::nullopt, stop);
        UploadStatus status = uploadChunk(session, content, 0, static_cast<int64_t>(content.size()), stop);
        if (!status.file) throw DriveError(DriveError::Kind::invalidResponse);
        return *status.file;
    }
    if (exists(linkPath, stop)) throwPosix(EEXIST);
    const std::string text = *target;
    try {
        runner_.withClient<void>(false, [text, linkPath](SFTPClient& c) { c.symlink(text, linkPath); }, stop);
    } catch (const DriveError& e) {
        if (e.kind() == DriveError::Kind::http && e.status() == 403) throw SFTPIdentity::readOnly();
        if (e.kind() == DriveError::Kind::http && e.status() == 400 && e.reason() == "sftp") throwPosix(ENOTSUP);
        throw;
    }
    auto removeQuietly = [&](const std::string& p) {
        try {
            runner_.withClient<void>(false, [p](SFTPClient& c) { c.remove(p); }, stop);
        } catch (...) {
        }
    };
    std::optional<SFTPAttributes> made;
    try {
        made = statStep(linkPath, false, stop);
    } catch (...) {
    }
    if (made && made->isSymlink()) {
        std::optional<std::string> read;
        try {
            read = runner_.withClient<std::string>(true, [linkPath](SFTPClient& c) { return c.readlink(linkPath); },
                                                   stop);
        } catch (...) {
        }
        if (read == text) return file(id(parent, name), parent, name, *made, std::nullopt, text, stop);
        removeQuietly(linkPath);
    }
    // Some servers swap SYMLINK's two paths: the link then sits at the target's
    // place pointing back at ours. Undo it; this server cannot make our links.
    std::optional<std::string> swapped;
    try {
        swapped = runner_.withClient<std::string>(true, [text](SFTPClient& c) { return c.readlink(text); }, stop);
    } catch (...) {
    }
    if (swapped == linkPath) removeQuietly(text);
    throwPosix(ENOTSUP);
}

}  // namespace tarvel
