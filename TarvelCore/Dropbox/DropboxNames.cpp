/*
 * Reads the marks kept in stored names and builds the neutral DriveFile from a Dropbox entry.
 * fileFromMeta first settles whether the entry is a folder, because that decides which suffixes
 * storedNameParts strips; the stripped name then yields the properties. storedName goes the other
 * way. Nothing is kept between calls but a constant table of marker names.
 */
#include "Dropbox/DropboxNames.h"

#include "Platform/Encoding.h"

#include <map>

namespace tarvel::dropbox {

namespace {

bool stripSuffix(std::string& name, std::string_view suffix) {
    if (name.size() <= suffix.size() || !std::string_view(name).ends_with(suffix)) return false;
    name.resize(name.size() - suffix.size());
    return true;
}

const std::map<std::string, std::string, std::less<>>& markerProperties() {
    static const std::map<std::string, std::string, std::less<>> markers = {
        {".td-root", "tdRoot"}, {".td-trash", "tdTrash"}, {".td-meta", "tdMeta"}};
    return markers;
}

}  // namespace

NameParts storedNameParts(std::string_view stored, bool isFolder) {
    NameParts parts{std::string(stored)};
    // The encryption mark is outermost, so it must come off first: "a.txt.tdlink.tdenc" becomes
    // "a.txt.tdlink", then "a.txt".
    parts.encrypted = stripSuffix(parts.shown, encSuffix);
    if (!isFolder) parts.link = stripSuffix(parts.shown, linkSuffix);
    return parts;
}

std::string storedName(std::string_view shown, bool link, bool encrypted) {
    std::string name(shown);
    if (link) name += linkSuffix;
    if (encrypted) name += encSuffix;
    return name;
}

int64_t revisionVersion(std::string_view rev) {
    std::string digest = sha256(rev);
    uint64_t v = 0;
    // The cast stops a digest byte of 0x80 or more from being sign-extended over the bits already
    // gathered. The result tells revisions apart but does not order them: a newer one may give a
    // smaller number.
    for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(digest[static_cast<size_t>(i)]);
    return static_cast<int64_t>(v & 0x7FFF'FFFF'FFFF'FFFFull);
}

DriveFile fileFromMeta(const DropboxMeta& meta, const std::string& parent, std::optional<bool> isFolder) {
    // The caller's answer wins over the tag; a tag other than "folder", "deleted" included, counts
    // as a file.
    bool folder = isFolder.value_or(meta.tag ? *meta.tag == "folder" : !meta.rev);
    NameParts parts = storedNameParts(meta.name, folder);
    std::map<std::string, std::string> props;
    if (parts.encrypted) props["tdEnc"] = "1";
    if (parts.link) props["tdLink"] = "1";
    // Looked up after stripping, so ".td-trash.tdenc" is still marked tdTrash.
    if (auto m = markerProperties().find(parts.shown); m != markerProperties().end()) props[m->second] = "1";
    if (!folder && parts.shown == readmeName && parent.starts_with(rootPrefix)) props["tdReadme"] = "1";

    DriveFile f;
    f.id = meta.id.value_or("");
    f.name = parts.shown;
    f.mimeType = folder ? std::string(DriveFile::folderMimeType) : "application/octet-stream";
    if (!folder) f.size = meta.size;
    f.md5Checksum = meta.content_hash;
    if (meta.rev) f.version = revisionVersion(*meta.rev);
    // No fall-back from an unreadable client date to the server's.
    const auto& date = meta.client_modified ? meta.client_modified : meta.server_modified;
    if (date) {
        f.modifiedTime = DriveFile::parseDate(*date);
        f.createdTime = f.modifiedTime;
    }
    f.parents = std::vector<std::string>{parent};
    if (!props.empty()) f.appProperties = std::move(props);
    return f;
}

}  // namespace tarvel::dropbox
