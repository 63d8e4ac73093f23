// The file manager's two verbs on the running model: "copy link" makes the share
// links of the picked files and puts them on the clipboard (ShareActions, through the
// desktop's clipboard), and "add from cloud" moves files picked in the browser from
// the same Google Drive account into the picked folder (the add-from checks, notice,
// pick and summary). Every refusal is an alert.
//
// Main thread only. REQUIRES: everything passed in outlives the verbs; the model
// keeps running while a verb's task runs (the program's lifetime).
#pragma once

#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/App/ModelHost.h"
#include "Tarveldrive/Model/Actions/ActionPrompts.h"
#include "Tarveldrive/Model/Actions/ShareActions.h"
#include "Tarveldrive/Model/Connect/AddFromRun.h"
#include "Tarveldrive/Model/Connect/DropboxPick.h"
#include "Tarveldrive/Model/Connect/GooglePick.h"
#include "Tarveldrive/Model/Ports/Desktop.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class FileVerbs final : private AddFromProgram {
public:
    FileVerbs(ModelHost& host, Desktop& desktop, ActionPrompts& prompts, AppActions& actions, UrlRouter& router);
    ~FileVerbs() override;

    void copyShareLinks(const std::vector<std::filesystem::path>& files);
    void addFromCloud(const std::filesystem::path& folder);
    // The add-from run of a cloud into `folder` (none: the cloud's own folder).
    void addFrom(const std::shared_ptr<Cloud>& cloud, const std::optional<std::filesystem::path>& folder);

private:
    void refuse(const AddFrom::Alert& alert);
    AddFromPorts ports();

    // AddFromProgram
    Answer askNotice(const AddFrom::Notice& notice) override;
    void showError(const std::string& title, const std::optional<std::string>& text) override;
    void showSummary(const AddFrom::Summary& summary) override;
    void postSignal() override;
    void track(const std::string& event, const nlohmann::json& properties) override;

    ModelHost& host_;
    Desktop& desktop_;
    ActionPrompts& prompts_;
    AppActions& actions_;
    ShareActions share_;
    std::unique_ptr<GooglePicks> googlePicks_;
    std::unique_ptr<DropboxPicks> dropboxPicks_;
};

}  // namespace tarvel::app
