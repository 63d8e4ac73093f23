// One file or folder as a cloud describes it: the record every backend hands to the
// layers above (listings, change feeds, uploads). Its JSON form is the Google Drive
// API's file object. A plain value; safe to copy between threads.
#pragma once

#include "Platform/Clock.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

struct DriveFile {
    // The folder type on every backend, Dropbox and SFTP included.
    static constexpr std::string_view folderMimeType = "application/vnd.google-apps.folder";

    std::string id;
    std::string name;      // for an encrypted cloud, the encrypted name
    std::string mimeType;  // folders: folderMimeType; symbolic links: "inode/symlink"
    std::optional<int64_t> size;
    std::optional<std::string> md5Checksum;
    std::optional<int64_t> version;
    std::optional<SystemTime> modifiedTime;
    std::optional<SystemTime> createdTime;
    std::optional<std::vector<std::string>> parents;
    std::optional<std::map<std::string, std::string>> appProperties;
    std::optional<bool> trashed;
    std::optional<bool> ownedByMe;
    std::optional<bool> isAppAuthorized;
    std::optional<bool> lastModifiedByMe;  // from "lastModifyingUser" → "me"
    std::optional<bool> madeEmpty;         // set by a backend on a folder it just created; never read from JSON

    bool isFolder() const { return mimeType == folderMimeType; }

    // Decodes a Google Drive API file object. Throws nlohmann::json::exception when a
    // required key is missing or a value has the wrong JSON kind, or when a size is
    // negative or larger than TDE1::maxCiphertextSize; a size or version text that is
    // no whole number, or a date that does not parse, leaves the field absent. Dates
    // beyond what SystemTime holds are clamped to its ends. `lastModifiedByMe` is
    // always present afterwards, `madeEmpty` never.
    static DriveFile fromJSON(const nlohmann::json& json);

    // An RFC 3339 time in the extended form ("2024-05-01T10:20:30.123Z"), with or
    // without fractional seconds, clamped to SystemTime's range (1677 ... 2262);
    // none when it does not parse. Never throws.
    static std::optional<SystemTime> parseDate(std::string_view text);

    friend bool operator==(const DriveFile&, const DriveFile&) = default;
};

}  // namespace tarvel
