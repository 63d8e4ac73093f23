// The program's one settings window and what its panes reach: a SettingsContext over
// the running model (its clouds, shared settings, notices and drive), the login item,
// the desktop's verbs and the agents' configurations, and the encryption summary the
// general pane shows. The host is the context's clouds and services ports, and makes
// its drive card's side; the connect actions and what only the running program can
// do (the tour, the lessons, the readiness guide, preferences applied at once) are
// passed in whole. Updates come from the package manager: there is no updater port.
// The window is made on first use and kept: closing hides it, and a later open shows
// it again at the pane asked for.
//
// Main thread only. REQUIRES: everything passed in outlives the host.
#pragma once

#include "Tarveldrive/App/AppActions.h"
#include "Tarveldrive/App/ModelHost.h"
#include "Tarveldrive/Model/Actions/ActionPrompts.h"
#include "Tarveldrive/Model/Actions/ItemOpener.h"
#include "Tarveldrive/Model/Ports/Desktop.h"
#include "Tarveldrive/Model/Ports/LoginItem.h"
#include "Tarveldrive/Model/Settings/SettingsContext.h"
#include "Tarveldrive/Views/Settings/SettingsWindow.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarvel::app {

class SettingsHost final : private SettingsClouds, private SettingsServices {
public:
    struct Parts {
        ModelHost* host = nullptr;
        AppActions* actions = nullptr;
        LoginItem* loginItem = nullptr;
        Desktop* desktop = nullptr;
        ActionPrompts* prompts = nullptr;
        SettingsProgram* program = nullptr;
        SettingsConnects* connects = nullptr;
    };
    // REQUIRES: every part is set.
    explicit SettingsHost(Parts parts);
    ~SettingsHost() override;
    SettingsHost(const SettingsHost&) = delete;
    SettingsHost& operator=(const SettingsHost&) = delete;

    // Makes the window when needed and brings it forward at `pane` (none: as it is;
    // "general" for a new window).
    void open(const std::optional<std::string>& pane);
    // Makes and shows the window without taking the focus.
    void showWithoutFocus();
    bool visibleOrMinimised() const;
    views::SettingsWindow* window() const { return window_.get(); }
    SettingsContext& context() { return context_; }

private:
    void make(const std::string& pane);
    void fill();

    // SettingsClouds
    CloudsState clouds() override;
    Subscription watchClouds(std::function<void()> changed) override;
    std::function<FileCounts()> fileCounter() override;
    std::optional<CloudProvider> defaultProvider() override;
    std::optional<UnsyncedCounts> unsynced(const CloudID& id) override;
    bool checklistDone() override;
    void markChecklistDone() override;
    void openDrive() override;

    // SettingsServices
    std::string serverPath() override;
    bool mcpInstalled(MCPInstaller::Target target) override;
    void mcpInstall(MCPInstaller::Target target) override;
    void copyText(const std::string& text) override;
    std::string siteURL(const std::string& page) override;
    void openURL(const std::string& url) override;
    void loadStats(std::function<void(DriveStats)> done) override;
    Desktop& desktop() override;
    void track(const std::string& event, const nlohmann::json& properties) override;
    void showError(const std::string& title, const std::string& text) override;

    struct DriveSide;
    static std::shared_ptr<DriveSwitch::Program> driveSide(const Parts& parts);
    // The default connected cloud's store, for the counts read on background.
    void noteDefaultStore();

    Parts parts_;
    std::unique_ptr<ItemOpener> opener_;
    // The storage pane's figures; a load still running when the host goes is dropped.
    std::unique_ptr<DriveStatsLoader> stats_;
    SettingsContext context_;
    // Shared with the count reads on background, which may outlive this host.
    struct NotedStore {
        std::mutex lock;
        std::shared_ptr<MetadataStore> store;
    };
    std::shared_ptr<NotedStore> defaultStore_ = std::make_shared<NotedStore>();
    std::unique_ptr<views::SettingsWindow> window_;
    // Notes each pane shown in the log (after the window: it ends first).
    Subscription paneWatch_;
};

}  // namespace tarvel::app
