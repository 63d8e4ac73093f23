// Port: what the command palette and the upload pill ask of the rest of the
// application that the application model does not hold itself: the panels on screen,
// the settings and introduction windows, the file manager, the clipboard, the cloud
// actions (cancelling, links, adding files, signing in), the quit flow and analytics.
// The palette keeps every rule (which rows, which texts, what a key does); the host
// only carries a decided request out.
//
// Called on the main queue. The tasks resume there too.
#pragma once

#include "Tarveldrive/Model/Ports/LessonOffer.h"
#include "CloudAccess/CloudID.h"
#include "Store/Item.h"
#include "Store/RecentFolder.h"
#include "Store/Upload.h"
#include "Tarveldrive/Model/Runtime/Task.h"
#include "Tarveldrive/Model/Theme/DriveStats.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

// A screen rectangle (the tray icon's) under which a panel opens.
struct Anchor {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Anchor&, const Anchor&) = default;
};

class PaletteHost {
public:
    // How the cancel of one upload was taken.
    struct CancelAnswer {
        bool recorded = false;
        bool localFileThere = false;
    };
    // How one cancelled upload left the uploads in flight.
    enum class CancelWait { landed, gone, undecided };
    // The pill's cancel of several uploads.
    struct CancelCount {
        int stopped = 0;
        bool allLocal = true;  // every stopped upload's local copy was still there
        int failed = 0;
    };

    virtual ~PaletteHost() = default;

    // ---- What the palette reads
    // The drive is mounted (a quick mount-table read).
    virtual bool isMounted() = 0;
    virtual bool showInDock() = 0;
    // Keys of the connected clouds that offer adding files already in the account.
    virtual std::vector<std::string> addFromClouds() = 0;
    // At most four recently used folders.
    virtual std::vector<RecentFolder> folderRows() = 0;
    // The lessons whose availability test passes, in table order.
    virtual std::vector<LessonOffer> lessons() = 0;
    // An account sign-in is running.
    virtual bool reconnectRunning() = 0;
    // Some connected cloud's encryption is locked on this computer.
    virtual Task<bool> encryptionLocked() = 0;
    // Measures the drive's statistics off the main queue; `done` runs on it.
    virtual void loadStats(std::function<void(DriveStats)> done) = 0;

    // ---- Panels
    virtual void showPalette(std::optional<Anchor> anchor) = 0;
    // `restoreFocus`: the previously active window may get the keyboard back.
    virtual void hidePalette(bool restoreFocus) = 0;
    virtual void showPill(bool visible) = 0;
    virtual void showQuittingPill() = 0;
    // Where the tray icon stands, when there is one.
    virtual std::optional<Anchor> trayAnchor() = 0;

    // ---- Windows and the desktop
    virtual void openSettings(const std::string& pane) = 0;
    virtual void showOnboarding() = 0;
    virtual void setShowInDock(bool show) = 0;
    virtual void startLesson(const std::string& id) = 0;
    virtual void checkForUpdates() = 0;
    virtual void openUrl(const std::string& url) = 0;
    virtual void copyText(const std::string& text) = 0;
    // The file chooser of "add files"; hands the choice to the model itself.
    virtual void chooseFilesToAdd() = 0;

    // ---- The model's operations
    virtual void openItem(const std::string& driveId, const std::string& name) = 0;
    virtual void revealItem(const std::string& driveId) = 0;
    // A cloud's folder in the drive (mounting first when needed); none: the default
    // connected cloud.
    virtual void openDrive(const std::optional<std::string>& cloudKey) = 0;
    virtual void addFrom(const std::string& cloudKey) = 0;
    // Signs a signed-out cloud in again.
    virtual void reconnect(const std::string& cloudKey) = 0;
    // Starts signing in a new account of the provider.
    virtual void addAccount(CloudProvider provider) = 0;
    // Throws (std::exception) when the cancel could not be recorded.
    virtual Task<CancelAnswer> cancelUpload(Upload upload) = 0;
    virtual Task<CancelWait> cancelAndWait(std::string uploadId) = 0;
    virtual Task<CancelCount> cancelUploads(std::vector<Upload> uploads) = 0;
    // The item's public link; throws with the reason.
    virtual Task<std::string> shareLink(Item item) = 0;
    // Posts the settings-changed signal to the file system.
    virtual void postSignal() = 0;

    // ---- Quitting and analytics
    // Asks the application to quit (the quit flow decides).
    virtual void terminate() = 0;
    virtual void setQuitConfirmed() = 0;
    // Runs the update's postponed relaunch when one waits; false when none did.
    virtual bool runPostponedRelaunch() = 0;
    virtual bool relaunchWaiting() = 0;
    virtual void refreshQuotas() = 0;
    virtual void track(const std::string& event, const nlohmann::json& properties) = 0;
};

}  // namespace tarvel::app
