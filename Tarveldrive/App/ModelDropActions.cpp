#include "Tarveldrive/App/ModelDropActions.h"

#include "Tarveldrive/Model/Actions/DropTargets.h"

namespace tarvel::app {

std::vector<RecentFolder> ModelDropActions::folderRows() { return DropTargets::folderRows(model_); }

void ModelDropActions::addFiles(const std::vector<std::filesystem::path>& files,
                                const std::optional<RecentFolder>& folder, const std::shared_ptr<Cloud>& cloud,
                                const std::string& source) {
    adder_.addFiles(files, folder, cloud, source);
}

}  // namespace tarvel::app
