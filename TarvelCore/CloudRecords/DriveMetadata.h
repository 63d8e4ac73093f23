// What a caller asks a backend to set when it creates, changes or uploads an object.
// Its JSON form is the Google Drive API's request body; `baseVersion` and `baseHash`
// travel with it but are never sent (a backend that overwrites a file compares them
// with the cloud copy and refuses with DriveError changedSinceBase when it moved on).
// A plain value.
#pragma once

#include "Platform/Clock.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvel {

struct DriveMetadata {
    std::optional<std::string> name;
    std::optional<std::string> mimeType;
    std::optional<std::vector<std::string>> parents;
    // A key whose value is none deletes that property.
    std::optional<std::map<std::string, std::optional<std::string>>> appProperties;
    std::optional<std::string> modifiedTime;  // "2024-05-01T10:20:30.123Z"
    std::optional<std::string> id;            // generated in advance for a new object
    std::optional<int64_t> baseVersion;       // not sent
    std::optional<std::string> baseHash;      // not sent

    // The request body: absent fields are left out; an absent property value is
    // written as null. An all-absent value is the empty object.
    nlohmann::json toJSON() const;

    // The text `modifiedTime` carries: extended ISO 8601 in UTC with exactly three
    // fractional digits and "Z" ("2024-05-01T10:20:30.123Z"); sub-milliseconds are
    // cut toward the past.
    static std::string formatTime(SystemTime time);

    friend bool operator==(const DriveMetadata&, const DriveMetadata&) = default;
};

}  // namespace tarvel
