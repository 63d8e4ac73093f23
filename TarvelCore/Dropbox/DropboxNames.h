// How the Dropbox client reads what Dropbox stores: marks kept in names (".tdenc",
// ".tdlink"), numeric versions from revision texts, and the cloud-neutral DriveFile
// built from one entry. Dropbox keeps no custom properties, so the properties the
// rest of the system expects (tdEnc, tdLink, tdRoot, tdTrash, tdMeta, tdReadme) are
// derived here from the stored name and place. Pure functions; safe from any thread.
#pragma once

#include "Dropbox/DropboxRecords.h"
#include "CloudRecords/DriveFile.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::dropbox {

inline constexpr std::string_view encSuffix = ".tdenc";
inline constexpr std::string_view linkSuffix = ".tdlink";
inline constexpr std::string_view rootPrefix = "dbx-root:";
inline constexpr std::string_view aliasPrefix = "/.td-new-";
inline constexpr std::string_view readmeName = "Tarvel Drive README.txt";

struct NameParts {
    std::string shown;
    bool encrypted = false;
    bool link = false;
    friend bool operator==(const NameParts&, const NameParts&) = default;
};

// Strips a trailing ".tdenc" (encrypted), then, for files only, a trailing ".tdlink"
// (link); a suffix is stripped only from a name longer than it.
NameParts storedNameParts(std::string_view stored, bool isFolder);

// The shown name with its marks put back: ".tdlink" (links) before ".tdenc".
std::string storedName(std::string_view shown, bool link, bool encrypted);

// The first 8 bytes of SHA-256 of the revision text, big-endian, top bit cleared.
int64_t revisionVersion(std::string_view rev);

// The DriveFile of an entry in the folder `parent`; `isFolder` none: a folder when the
// ".tag" is "folder", or, without ".tag", when the entry has no rev. Never fails.
DriveFile fileFromMeta(const DropboxMeta& meta, const std::string& parent, std::optional<bool> isFolder = std::nullopt);

}  // namespace tarvel::dropbox
