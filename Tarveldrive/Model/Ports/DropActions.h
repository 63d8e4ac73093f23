// Port: what the drop panel asks of the application model: the folders it offers as
// drop targets and the adding of dropped files. Main queue.
#pragma once

#include "Store/RecentFolder.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class Cloud;

class DropActions {
public:
    virtual ~DropActions() = default;
    // At most four recently used folders of the connected clouds.
    virtual std::vector<RecentFolder> folderRows() = 0;
    // Copies the files into the folder, else into the cloud's top folder, else into
    // the default connected cloud's; `source` names where they came from ("drop").
    virtual void addFiles(const std::vector<std::filesystem::path>& files, const std::optional<RecentFolder>& folder,
                          const std::shared_ptr<Cloud>& cloud, const std::string& source) = 0;
};

}  // namespace tarvel::app
