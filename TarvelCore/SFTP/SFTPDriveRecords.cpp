// The record of one server entry: name, type, size, version and the td properties
// that carry the drive's own meaning on a server that has no place for them.
#include "SFTP/SFTPDrive.h"

#include "Dropbox/DropboxNames.h"
#include "Platform/DateText.h"
#include "SFTP/SFTPIdentity.h"
#include "Store/MetadataStore.h"

namespace tarvel {

namespace {

// Writes the mode without a leading zero, so 0644 becomes "644". The largest 32-bit value takes 11
// octal digits, so 16 bytes always hold the text and its end mark.
std::string octal(uint32_t mode) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%o", mode);
    return buffer;
}

// "2025-03-01T09:30:00Z"
std::string isoSeconds(SystemTime t) { return DateText::format(t, 'T').substr(0, 19) + "Z"; }

std::optional<SystemTime> modifiedOf(const SFTPAttributes& a) {
    if (!a.mtime) return std::nullopt;
    return SystemTime(std::chrono::seconds(*a.mtime));
}

}  // namespace

// A set target marks the entry as a link and holds the text it points to. The owner argument has
// three states: a null pointer makes the call ask ownerUID, a pointer to an empty optional means
// the owner is known to be unavailable, and a pointer to a value is used as it is.
DriveFile SFTPDrive::file(const std::string& id, const std::string& parent, const std::string& name,
                          const SFTPAttributes& attributes, std::optional<std::string> rootId,
                          const std::optional<std::string>& target, std::stop_token stop,
                          const std::optional<uint32_t>* owner) {
    if (!rootId) rootId = root(stop);
    const bool isFolder = !target && attributes.isDirectory();
    std::map<std::string, std::string> properties;
    // These marks depend on place as well as name: an entry with the same name deeper in the tree
    // gets none of them.
    if (parent == *rootId) {
        if (isFolder && name == SFTPIdentity::trashName) properties["tdTrash"] = "1";
        if (!isFolder && name == SFTPIdentity::metaName) properties["tdMeta"] = "1";
        if (!isFolder && name == "Tarvel Drive README.txt") properties["tdReadme"] = "1";
    }
    DriveFile out;
    out.id = id;
    if (target) {
        properties["tdLink"] = "real";
        properties["tdTarget"] = *target;
        out.name = name;
    } else {
        dropbox::NameParts parts = dropbox::storedNameParts(name, isFolder);
        if (parts.encrypted) properties["tdEnc"] = "1";
        if (parts.link) properties["tdLink"] = "1";
        // Only the nine permission bits are shown, so 0100755 gives "755". A server that sends no
        // permissions gets the usual 0755 for a folder and 0644 for a file.
        uint32_t mode = attributes.permissions ? (*attributes.permissions & 0777) : (isFolder ? 0755 : 0644);
        properties["tdMode"] = octal(mode);
        out.name = parts.shown;
    }
    if (attributes.uid) {
        const std::optional<uint32_t> own = owner ? *owner : ownerUID(stop);
        if (own && *own != *attributes.uid) properties["tdForeign"] = "1";
    }
    out.mimeType = isFolder ? std::string(DriveFile::folderMimeType) : "application/octet-stream";
    if (!isFolder) {
        if (target) {
            out.size = static_cast<int64_t>(target->size());
        } else {
            // A server may report any 64-bit figure (2^64 - 1 for some special files).
            const uint64_t size = attributes.size.value_or(0);
            // The comparison is made unsigned, before the cast; cast first, 2^64 - 1 would turn
            // into -1 and slip under the limit.
            out.size = size > static_cast<uint64_t>(DriveFile::largestSize) ? DriveFile::largestSize
                                                                             : static_cast<int64_t>(size);
        }
        out.version = SFTPIdentity::signature(attributes, target);
    }
    out.modifiedTime = modifiedOf(attributes);
    out.parents = std::vector<std::string>{parent};
    if (parent == SFTPIdentity::trashID(*rootId) && store_) {
        try {
            std::optional<Item> row = store_->item(id);
            if (row && row->trashedAt) {
                // The stored deletion time counts only while the entry is still the one the row
                // describes. Folders carry no version in these records, so their modification time
                // stands in for it; a file without a version never matches.
                bool matches = isFolder ? row->modifiedTime == out.modifiedTime
                                        : (row->version && row->version == out.version);
                if (matches) properties["tdDeletedAt"] = isoSeconds(*row->trashedAt);
            }
        } catch (...) {
            // A failed lookup only leaves the deletion time out.
        }
    }
    out.appProperties = std::move(properties);
    return out;
}

}  // namespace tarvel
