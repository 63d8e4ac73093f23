// Share links: the link of one item (the palette's share), and the links of files
// picked in the file manager (the "copy link" entry), which are resolved below the
// drive's mount point to their cloud and item, confirmed once, made one after another
// and put on the clipboard one per line. SFTP servers have no links.
//
// Main queue only; the links are made on background, one at a time. REQUIRES: the
// object, the model and the ports outlive a running task.
#pragma once

#include "Store/Item.h"
#include "Tarveldrive/Model/Actions/ActionPrompts.h"
#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Ports/Desktop.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class ShareActions {
public:
    // Shown when a share is asked of an SFTP server.
    static constexpr const char* sftpRefusal = "sftp servers have no share links. send the file itself instead.";
    // How many names the confirmation lists before "and N more".
    static constexpr size_t namedInConfirmation = 5;

    ShareActions(AppModel& model, Desktop& desktop, ActionPrompts& prompts)
        : model_(model), desktop_(desktop), prompts_(prompts) {}

    // The item's link; without a cloud, the cloud of the item's id. Throws
    // std::system_error ENOENT when the cloud has no store or account row,
    // std::runtime_error(sftpRefusal) for an SFTP server, and the link's own errors.
    Task<std::string> shareLink(Item item, std::shared_ptr<Cloud> cloud = nullptr);

    // Resolves each file (a path or a file:// URL), confirms, makes the links and puts
    // them on the clipboard; every refusal is an alert. Never throws.
    Task<void> copyShareLinks(std::vector<std::string> files);

    // A path or file:// URL as a local path; none for anything else.
    static std::optional<std::filesystem::path> localPath(const std::string& file);

    // The confirmation for these items.
    static Confirmation confirmation(const std::vector<Item>& items);

private:
    AppModel& model_;
    Desktop& desktop_;
    ActionPrompts& prompts_;
};

}  // namespace tarvel::app
