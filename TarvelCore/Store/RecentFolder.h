// A folder the user recently used: a row of "recentFolders". A plain value.
#pragma once

#include "Platform/Clock.h"

#include <string>

namespace tarvel {

struct RecentFolder {
    std::string id;  // the folder's driveId
    std::string name;
    SystemTime usedAt{};

    static constexpr const char* databaseTableName = "recentFolders";
    friend bool operator==(const RecentFolder&, const RecentFolder&) = default;
};

}  // namespace tarvel
