// One page of a folder listing. A plain value, fixed once made.
#pragma once

#include "CloudRecords/DriveFile.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvel {

struct FileList {
    std::vector<DriveFile> files;
    std::optional<std::string> nextPageToken;  // absent on the last page

    // Decodes {"files": [...], "nextPageToken": ...}; throws nlohmann::json::exception
    // like DriveFile::fromJSON.
    static FileList fromJSON(const nlohmann::json& json);

    friend bool operator==(const FileList&, const FileList&) = default;
};

}  // namespace tarvel
