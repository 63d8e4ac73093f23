// Drop actions that remember every addFiles call, for the drop panel's tests.
#pragma once

#include "Tarveldrive/Model/Ports/DropActions.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::testing {

struct RecordedAdd {
    std::vector<std::filesystem::path> files;
    std::optional<RecentFolder> folder;
    std::shared_ptr<tarvel::app::Cloud> cloud;
    std::string source;
};

class RecordingDropActions : public tarvel::app::DropActions {
public:
    std::vector<RecordedAdd> adds;
    std::vector<RecentFolder> folderRows() override { return {}; }
    void addFiles(const std::vector<std::filesystem::path>& files, const std::optional<RecentFolder>& folder,
                  const std::shared_ptr<tarvel::app::Cloud>& cloud, const std::string& source) override {
        adds.push_back({files, folder, cloud, source});
    }
};

}  // namespace tarvel::testing
