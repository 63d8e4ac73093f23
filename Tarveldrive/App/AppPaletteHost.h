// The palette's and the pills' host in the program: their floating panels on screen
// (the palette's takes the keyboard and closes when it loses it, unless a modal
// dialog it opened holds it; the pills never take it), the desktop's services, and
// the model's actions the rows run (opening, revealing, links, cancelling, adding
// files). What belongs to other windows goes through the Ui port (settings,
// onboarding, adding from a cloud) or through the program's side (PaletteProgram:
// quitting, updates, the lock, lessons, connecting, the tray icon's place).
//
// Main thread only. REQUIRES: the model, the Ui and the actions outlive it; `attach`
// is called before anything is shown, and the palette and the pill controller outlive
// the host's panels (the host is destroyed first).
#pragma once

#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/App/PaletteProgram.h"
#include "Tarveldrive/Desktop/Qt/QtDesktop.h"
#include "Tarveldrive/Model/Actions/ActionPrompts.h"
#include "Tarveldrive/Model/Actions/ItemOpener.h"
#include "Tarveldrive/Model/Actions/ShareActions.h"
#include "Tarveldrive/Model/Actions/UploadCancel.h"
#include "Tarveldrive/Model/Ports/PaletteHost.h"
#include "Tarveldrive/Model/Ports/Ui.h"
#include "Tarveldrive/Model/Theme/DriveStats.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tarvel::app {

class Palette;
class PillController;

namespace views {
class FloatingPanel;
class Tween;
}

class AppPaletteHost final : public QObject, public PaletteHost, private ActionPrompts {
public:
    AppPaletteHost(AppModel& model, Ui& ui, AppActions& actions, PaletteProgram& program);
    ~AppPaletteHost() override;
    AppPaletteHost(const AppPaletteHost&) = delete;
    AppPaletteHost& operator=(const AppPaletteHost&) = delete;

    void attach(Palette& palette, PillController& pill);
    // Closes and deletes the panels and stops forwarding to the palette and the pill.
    // REQUIRES: called before the palette or the pill goes.
    void dropPanels();
    // The X server time of the hot key press that is opening the palette: the palette
    // takes the keyboard as of that press.
    void openingFromKeyPress(uint32_t time) { keyPressTime_ = time; }

    // The panels once made (none before their first showing).
    views::FloatingPanel* palettePanel() const { return palettePanel_; }
    views::FloatingPanel* pillPanel() const { return pillPanel_; }
    views::FloatingPanel* quittingPanel() const { return quittingPanel_; }

    // PaletteHost
    bool isMounted() override;
    bool showInDock() override;
    std::vector<std::string> addFromClouds() override;
    std::vector<RecentFolder> folderRows() override;
    std::vector<LessonOffer> lessons() override;
    bool reconnectRunning() override;
    Task<bool> encryptionLocked() override;
    void loadStats(std::function<void(DriveStats)> done) override;
    void showPalette(std::optional<Anchor> anchor) override;
    void hidePalette(bool restoreFocus) override;
    void showPill(bool visible) override;
    void showQuittingPill() override;
    std::optional<Anchor> trayAnchor() override;
    void openSettings(const std::string& pane) override;
    void showOnboarding() override;
    void setShowInDock(bool show) override;
    void startLesson(const std::string& id) override;
    void checkForUpdates() override;
    void openUrl(const std::string& url) override;
    void copyText(const std::string& text) override;
    void chooseFilesToAdd() override;
    void openItem(const std::string& driveId, const std::string& name) override;
    void revealItem(const std::string& driveId) override;
    void openDrive(const std::optional<std::string>& cloudKey) override;
    void addFrom(const std::string& cloudKey) override;
    void reconnect(const std::string& cloudKey) override;
    void addAccount(CloudProvider provider) override;
    Task<CancelAnswer> cancelUpload(Upload upload) override;
    Task<CancelWait> cancelAndWait(std::string uploadId) override;
    Task<CancelCount> cancelUploads(std::vector<Upload> uploads) override;
    Task<std::string> shareLink(Item item) override;
    void postSignal() override;
    void terminate() override;
    void setQuitConfirmed() override;
    bool runPostponedRelaunch() override;
    bool relaunchWaiting() override;
    void refreshQuotas() override;
    void track(const std::string& event, const nlohmann::json& properties) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ActionPrompts, for the model's actions started from the palette.
    void showError(const std::string& title, const std::string& message) override;
    void showAlert(const std::string& message) override;
    size_t confirm(const Confirmation& question) override;
    views::FloatingPanel* pillPanel(bool quitting);
    std::shared_ptr<Cloud> cloudByKey(const std::string& key) const;
    // Fades the palette's panel to an opacity (hidden once at 0).
    void fadeTo(double opacity, double seconds);

    AppModel& model_;
    Ui& ui_;
    AppActions& actions_;
    PaletteProgram& program_;
    QtDesktop desktop_;
    ItemOpener opener_;
    ShareActions shares_;
    UploadCancel cancel_;
    DriveStatsLoader stats_;
    Palette* palette_ = nullptr;
    PillController* pill_ = nullptr;
    views::FloatingPanel* palettePanel_ = nullptr;
    views::FloatingPanel* pillPanel_ = nullptr;
    views::FloatingPanel* quittingPanel_ = nullptr;
    std::optional<uint32_t> keyPressTime_;
    bool fading_ = false;
    bool fadingOut_ = false;
    views::Tween* fade_ = nullptr;
};

}  // namespace tarvel::app
