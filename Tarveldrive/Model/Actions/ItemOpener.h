// Opening a cloud's folder, opening an item's file and showing it in the file manager.
// Files are reached through the mounted drive: a request made while the drive is not
// mounted first mounts it (when the model is ready to), and when the drive still is
// not mounted tells the user and opens the settings window on "general".
//
// Main queue only. With the drive mounted a request completes before it returns;
// otherwise it continues in a main-queue task. REQUIRES: the opener, the model and
// the ports outlive those tasks.
#pragma once

#include "Tarveldrive/Model/Actions/ActionPrompts.h"
#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Ports/Desktop.h"

#include <functional>
#include <memory>
#include <string>

namespace tarvel::app {

class ItemOpener {
public:
    ItemOpener(AppModel& model, Desktop& desktop, ActionPrompts& prompts)
        : model_(model), desktop_(desktop), prompts_(prompts) {}

    // The cloud's folder (without a cloud: the default connected cloud's).
    void openDrive(std::shared_ptr<Cloud> cloud = nullptr);
    // The item's file with its default application; the item counts as opened.
    void openItem(const std::string& itemId, const std::string& itemName);
    // The item's file selected in the file manager.
    void revealItem(const std::string& itemId);

    // Makes sure the drive is mounted, then runs `action`; or tells the user.
    Task<void> whenMounted(std::function<void()> action);

    // The immediate forms, for a mounted drive.
    void openDriveRoot(const Cloud& cloud);
    void openLocalItem(const Cloud& cloud, const std::string& itemId, const std::string& itemName);
    void revealLocalItem(const Cloud& cloud, const std::string& itemId);

private:
    void run(std::function<void()> action);

    AppModel& model_;
    Desktop& desktop_;
    ActionPrompts& prompts_;
};

}  // namespace tarvel::app
