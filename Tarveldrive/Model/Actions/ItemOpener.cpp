/*
 * Sends requests to open or reveal something to the desktop once the drive is mounted. Each
 * request finds its cloud, doing nothing without one, and hands a closure to run, which calls it
 * at once or leaves it to whenMounted. The closures end in the immediate forms, which ask the
 * model for a local path and show an alert if that throws.
 */
#include "Tarveldrive/Model/Actions/ItemOpener.h"

#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"

namespace tarvel::app {

void ItemOpener::run(std::function<void()> action) {
    if (model_.driveMounted()) {
        action();
        return;
    }
    // The action moves into the coroutine, which keeps it alive while the mount is awaited.
    start(whenMounted(std::move(action)));
}

void ItemOpener::openDrive(std::shared_ptr<Cloud> cloud) {
    if (!cloud) cloud = model_.defaultConnectedCloud();
    if (!cloud) return;
    // Capturing the shared pointer keeps the cloud alive until the action runs, which may be after
    // this call has returned.
    run([this, cloud] { openDriveRoot(*cloud); });
}

void ItemOpener::openItem(const std::string& itemId, const std::string& itemName) {
    std::shared_ptr<Cloud> cloud = model_.cloudForItem(itemId);
    if (!cloud) return;
    run([this, cloud, itemId, itemName] { openLocalItem(*cloud, itemId, itemName); });
}

void ItemOpener::revealItem(const std::string& itemId) {
    std::shared_ptr<Cloud> cloud = model_.cloudForItem(itemId);
    if (!cloud) return;
    run([this, cloud, itemId] { revealLocalItem(*cloud, itemId); });
}

Task<void> ItemOpener::whenMounted(std::function<void()> action) {
    co_await model_.mountIfReady();
    // The mount may not have succeeded, so the state is read again; the action is dropped if the
    // drive is still missing.
    if (!model_.driveMounted()) {
        prompts_.showError("the drive isn't mounted", "turn it on in settings \u203a general (if " +
                                                          std::string(texts::thisComputer) +
                                                          " asks, allow the tarvel drive file system).");
        prompts_.openSettings("general");
        co_return;
    }
    action();
}

void ItemOpener::openDriveRoot(const Cloud& cloud) {
    std::filesystem::path folder;
    try {
        folder = model_.localPath(cloud, std::nullopt);
    } catch (...) {
        prompts_.showError("the drive isn't set up yet", readable(std::current_exception()));
        return;
    }
    desktop_.openPath(folder);
}

void ItemOpener::openLocalItem(const Cloud& cloud, const std::string& itemId, const std::string& itemName) {
    // The opening is recorded before the path is known, so it counts even when finding the path
    // then fails.
    if (cloud.store()) {
        try {
            cloud.store()->markOpened(itemId, model_.queue().clock().wallNow());
        } catch (const std::exception&) {
            // Only the recent list misses it.
        }
    }
    std::filesystem::path file;
    try {
        file = model_.localPath(cloud, itemId);
    } catch (...) {
        prompts_.showError("couldn't open " + itemName, readable(std::current_exception()));
        return;
    }
    desktop_.openPath(file);
}

void ItemOpener::revealLocalItem(const Cloud& cloud, const std::string& itemId) {
    std::filesystem::path file;
    try {
        // Unlike opening, revealing leaves the store's record of opened items untouched.
        file = model_.localPath(cloud, itemId);
    } catch (...) {
        prompts_.showError("couldn't find that file in " + std::string(texts::fileManager),
                           readable(std::current_exception()));
        return;
    }
    desktop_.reveal({file});
}

}  // namespace tarvel::app
