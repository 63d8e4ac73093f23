// The rules that name each cloud's folder in the mounted volume.
//
// Two names clash when their folded forms (foldName: NFC, then case folding) are equal.
// A name is cleaned ("/" and ":" become "-", white space trimmed at both ends), used
// only when the result is not empty and does not start with ".", and cut to 255 bytes
// of UTF-8 on character boundaries. The default accounts' folders come first; listed
// clouds then take names in tag order, so of two clashing clouds the older keeps the
// plain name and the newer gets " 2", " 3", ... Pure functions; safe from any thread.
#pragma once

#include "Store/ListedDrive.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

inline constexpr size_t kMaxFolderNameBytes = 255;

// `name` without whole characters at its end until it and `suffix` fit in 255 bytes
// of UTF-8, followed by `suffix`.
std::string fitName(std::string_view name, std::string_view suffix);

// The cleaned and fitted name when it is usable; none otherwise.
std::optional<std::string> usableFolderName(std::string_view name);

// The folder names of the default Google Drive and Dropbox accounts.
struct DefaultFolderNames {
    std::string google;
    std::string dropbox;

    friend bool operator==(const DefaultFolderNames&, const DefaultFolderNames&) = default;
};

// From the user's names for the two default accounts (none when not named): each
// usable name, else "Google Drive" / "Dropbox"; when both fold alike, Dropbox's gets
// " 2".
DefaultFolderNames defaultFolderNames(const std::optional<std::string>& googleName,
                                      const std::optional<std::string>& dropboxName);

// The folder of every listed cloud, by entryKey. A listed cloud never takes a default
// account's folder, "Google Drive" or "Dropbox".
std::map<std::string, std::string> folderMap(const CloudListings& listings, const DefaultFolderNames& defaults);

}  // namespace tarvel
