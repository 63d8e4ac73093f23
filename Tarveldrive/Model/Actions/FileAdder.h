// Adding files and folders of this computer to the drive: picks the cloud and folder
// that receive them, refuses with an alert when the folder, the cloud or the drive is
// not ready, mounts the drive first when it may, copies the items into the mounted
// drive (ItemCopier, on background; the file system then uploads them) and reports
// the items that failed. Records the target among the recent folders and sends one
// "files_added" event per run.
//
// Main queue only. Runs started by addFiles are independent; each ends with its
// summary. REQUIRES: the adder, the model and the prompts outlive the runs.
#pragma once

#include "Store/RecentFolder.h"
#include "Tarveldrive/Model/Actions/ActionPrompts.h"
#include "Tarveldrive/Model/Actions/ItemCopier.h"
#include "Tarveldrive/Model/App/AppModel.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class FileAdder {
public:
    FileAdder(AppModel& model, ActionPrompts& prompts) : model_(model), prompts_(prompts) {}

    // Runs the checks now and, when they pass, starts the add run without waiting.
    // With `folder`, its id decides the cloud and `cloud` is not used; without both,
    // the default connected cloud receives the items. `source` names the caller for
    // analytics ("drop", "palette").
    void addFiles(std::vector<std::filesystem::path> items, std::optional<RecentFolder> folder,
                  std::shared_ptr<Cloud> cloud, std::string source);

    // The alert that reports copy failures, for `given` top-level items.
    struct Summary {
        std::string title;
        std::string message;
    };
    static Summary summary(const std::vector<CopyFailure>& failures, size_t given);

private:
    Task<void> addRun(std::shared_ptr<Cloud> cloud, std::optional<RecentFolder> folder,
                      std::vector<std::filesystem::path> items, std::string source);
    void refuse(const std::string& title, const std::string& message, bool openSettings);

    AppModel& model_;
    ActionPrompts& prompts_;
};

}  // namespace tarvel::app
