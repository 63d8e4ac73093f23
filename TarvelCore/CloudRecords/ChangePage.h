// The change feed: one change of one object, and one page of changes. The records
// draw no conclusion from `removed` or the file's `trashed`; the feed's consumer does.
// Plain values, fixed once made.
#pragma once

#include "CloudRecords/DriveFile.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvel {

struct DriveChange {
    std::string fileId;
    bool removed = false;
    std::optional<DriveFile> file;

    // Throws nlohmann::json::exception like DriveFile::fromJSON.
    static DriveChange fromJSON(const nlohmann::json& json);

    friend bool operator==(const DriveChange&, const DriveChange&) = default;
};

struct ChangePage {
    std::vector<DriveChange> changes;
    std::optional<std::string> nextPageToken;      // present while more pages follow
    std::optional<std::string> newStartPageToken;  // with the last page: where the next poll starts

    // Throws nlohmann::json::exception like DriveFile::fromJSON.
    static ChangePage fromJSON(const nlohmann::json& json);

    friend bool operator==(const ChangePage&, const ChangePage&) = default;
};

}  // namespace tarvel
