// The drop panel's requests carried to the application model: the recent folders
// it offers (DropTargets) and the adding of dropped files (FileAdder, whose alerts go
// through `prompts`). Main queue only. REQUIRES: the model and the prompts outlive it.
#pragma once

#include "Tarveldrive/Model/Actions/FileAdder.h"
#include "Tarveldrive/Model/Ports/DropActions.h"

namespace tarvel::app {

class ModelDropActions final : public DropActions {
public:
    ModelDropActions(AppModel& model, ActionPrompts& prompts) : model_(model), adder_(model, prompts) {}

    std::vector<RecentFolder> folderRows() override;
    void addFiles(const std::vector<std::filesystem::path>& files, const std::optional<RecentFolder>& folder,
                  const std::shared_ptr<Cloud>& cloud, const std::string& source) override;

private:
    AppModel& model_;
    FileAdder adder_;
};

}  // namespace tarvel::app
