// The ports the settings window's panes reach beyond the model's data, one per
// concern: the clouds as the rows read them, the connect actions and sheets, this
// computer's services (agents' configurations, the clipboard, the browser, the
// storage figures, sounds, analytics, alerts), and the updater where the program runs one. The
// program implements each whole; the tests' fakes implement the same interfaces.
// Main queue only, except where a call says background.
#pragma once

#include "Tarveldrive/Model/MCP/MCPInstaller.h"
#include "Tarveldrive/Model/Ports/Desktop.h"
#include "Tarveldrive/Model/Onboarding/SignInHelp.h"
#include "Tarveldrive/Model/Runtime/Observed.h"
#include "Tarveldrive/Model/Settings/CloudRows.h"
#include "Tarveldrive/Model/Settings/EncryptionCard.h"
#include "Tarveldrive/Model/Theme/DriveStats.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvel::app {

// The clouds and the setup bookkeeping.
class SettingsClouds {
public:
    virtual ~SettingsClouds() = default;
    // The clouds as the rows read them now, a connect under way included.
    virtual CloudsState clouds() = 0;
    // Calls `changed` whenever what clouds() answers or the connect line shows
    // changes, until the answer is let go.
    virtual Subscription watchClouds(std::function<void()> changed) = 0;
    // What counts the files of the default connected cloud, run on background; it
    // holds what it reads and may outlive the port.
    virtual std::function<FileCounts()> fileCounter() = 0;
    virtual std::optional<CloudProvider> defaultProvider() = 0;
    // The changes of a cloud not yet in the cloud (the sign-out question); none when
    // unknown.
    virtual std::optional<UnsyncedCounts> unsynced(const CloudID& id) = 0;
    virtual bool checklistDone() = 0;
    virtual void markChecklistDone() = 0;
    // Opens the drive's folder in the file manager (mounting it first when needed).
    virtual void openDrive() = 0;
};

// Connecting, renaming and signing out clouds, and the encryption card's sheets.
class SettingsConnects {
public:
    virtual ~SettingsConnects() = default;
    virtual void connect(const CloudID& id) = 0;
    virtual void addAccount(CloudProvider provider) = 0;
    virtual void addServer() = 0;
    virtual void rename(const CloudID& id, const std::string& name) = 0;
    virtual void signOut(const CloudID& id) = 0;
    // The cloud a connect run signs in now, if any.
    virtual std::optional<CloudID> reconnecting() = 0;
    // Calls `changed` whenever reconnecting(), the sign-in line or the last failed
    // connect's message changes, until the answer is let go.
    virtual Subscription watchConnects(std::function<void()> changed) = 0;
    // The line under the clouds: the sign-in help while a connect runs (none between
    // runs), else the message of the last failed connect.
    virtual SignInHelp* signInHelp() = 0;
    virtual std::optional<std::string> reconnectMessage() = 0;
    // The encryption card's key changes.
    virtual std::shared_ptr<KeyOps> keyOps() = 0;
    // New recovery words over the window, in the recovery-phrase view of the key
    // set-up; the sheet tells `owner` of its toggle, its "done" and its other closes
    // while the owner lives.
    virtual void showRecoveryPhrase(const std::string& phrase, std::weak_ptr<NewPhraseOwner> owner) = 0;
    virtual void turnOnEncryption() = 0;
    // Declines encryption; `message` gets the card's message line afterwards.
    virtual void keepEncryptionOff(std::function<void(std::optional<std::string>)> message) = 0;
    virtual void unlock() = 0;
};

// This computer's services as the panes use them.
class SettingsServices {
public:
    virtual ~SettingsServices() = default;
    // The MCP server program the agents are given.
    virtual std::string serverPath() = 0;
    virtual bool mcpInstalled(MCPInstaller::Target target) = 0;
    // Throws std::exception with the readable failure.
    virtual void mcpInstall(MCPInstaller::Target target) = 0;
    virtual void copyText(const std::string& text) = 0;
    // The product site's page ("changelog", "privacy", "terms").
    virtual std::string siteURL(const std::string& page) = 0;
    virtual void openURL(const std::string& url) = 0;
    // The storage pane's figures, handed to `done` on the main queue.
    virtual void loadStats(std::function<void(DriveStats)> done) = 0;
    // The desktop's sounds (the cat demo's meow) and verbs.
    virtual Desktop& desktop() = 0;
    virtual void track(const std::string& event, const nlohmann::json& properties) = 0;
    // The shared error alert.
    virtual void showError(const std::string& title, const std::string& text) = 0;
};

// The program's own updater, where it has one.
class SettingsUpdates {
public:
    virtual ~SettingsUpdates() = default;
    // Whether the updater runs (the check button is enabled then).
    virtual bool updaterStarted() = 0;
    virtual bool autoUpdates() = 0;
    virtual void setAutoUpdates(bool on) = 0;
    // When the last check ran ("2 hours ago"); none before the first.
    virtual std::optional<std::string> lastCheck() = 0;
    virtual void checkForUpdates() = 0;
};

}  // namespace tarvel::app
