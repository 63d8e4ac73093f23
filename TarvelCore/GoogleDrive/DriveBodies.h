// The small request and answer bodies of the Google Drive API that only the Google
// Drive client uses (generated ids, the trash body, the storage answer, the change
// feed's start token, the public-reader permission), and the two texts of a
// resumable upload: the Content-Range request value and the reading of the Range
// answer header. Plain values and pure functions; safe from any thread.
#pragma once

#include "CloudRecords/DriveAbout.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::gdrive {

// Answer of files/generateIds.
struct Ids {
    std::vector<std::string> ids;  // required

    // Throws nlohmann::json::exception on a missing key or a wrong JSON kind.
    static Ids fromJSON(const nlohmann::json& json);
};

// Body of the trash request: {"trashed": true}.
struct TrashBody {
    bool trashed = true;
    nlohmann::json toJSON() const;
};

// Answer of about with the fields "user(emailAddress),storageQuota(limit,usage)".
struct AboutAnswer {
    struct User {
        std::optional<std::string> emailAddress;
    };
    struct Quota {
        std::optional<std::string> limit;  // decimal texts: the API sends 64-bit numbers as strings
        std::optional<std::string> usage;
    };
    std::optional<User> user;
    Quota storageQuota;  // required

    // Throws nlohmann::json::exception when "storageQuota" is missing or a value has
    // the wrong JSON kind.
    static AboutAnswer fromJSON(const nlohmann::json& json);

    // The e-mail address (absent with either level), the limit (absent when missing
    // or no whole number: no limit) and the usage (0 when missing or no whole number).
    DriveAbout toAbout() const;
};

// Answer of changes/startPageToken.
struct StartTokenAnswer {
    std::string startPageToken;  // required
    static StartTokenAnswer fromJSON(const nlohmann::json& json);
};

// Body of a permission request; the sharing operation sends reader / anyone.
struct PermissionBody {
    std::string role = "reader";
    std::string type = "anyone";
    nlohmann::json toJSON() const;
};

// The Content-Range value of a session request: "bytes first-last/total" for a chunk
// of `length` bytes at `offset`, or "bytes */total" for no bytes (a status query).
// REQUIRES: offset >= 0, length >= 0, offset + length <= total.
std::string contentRange(int64_t offset, int64_t length, int64_t total);

// The offset where the next chunk starts, from a session's Range answer header
// ("bytes=0-N" gives N + 1); none when the header is missing or unreadable, or when
// N + 1 would overflow.
std::optional<int64_t> rangeEnd(const std::optional<std::string>& header);

}  // namespace tarvel::gdrive
