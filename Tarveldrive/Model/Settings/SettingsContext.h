// Everything the settings window's panes reach outside themselves, gathered in one
// value the program fills from its model and ports (and tests from fakes): the shared
// settings and notices, the clouds as the rows read them, the encryption summary,
// the drive's mount calls, the log-in item, the agents' configurations, the updater,
// the tutorial's lessons and the desktop's verbs. What only the running program can do
// (the tour, the lessons, the guide, preferences applied at once) is its `program`,
// which every context has.
// Main queue only; what it points to outlives every window built from it.
#pragma once

#include "Tarveldrive/Model/Ports/Desktop.h"
#include "Tarveldrive/Model/Ports/LessonOffer.h"
#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/MCP/MCPInstaller.h"
#include "Tarveldrive/Model/Ports/LoginItem.h"
#include "Tarveldrive/Model/Ports/NoticePort.h"
#include "Tarveldrive/Model/Onboarding/SignInHelp.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "Tarveldrive/Model/Settings/CloudRows.h"
#include "Tarveldrive/Model/Settings/DriveSwitch.h"
#include "Tarveldrive/Model/Settings/EncryptionCard.h"
#include "Tarveldrive/Model/Settings/EncryptionStatus.h"
#include "Tarveldrive/Model/Settings/SettingsProgram.h"
#include "Tarveldrive/Model/Theme/DriveStats.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

struct SettingsContext {
    MainQueue* queue = nullptr;
    Background* background = nullptr;
    Settings* settings = nullptr;
    Paths paths{std::filesystem::path()};
    Defaults defaults{std::filesystem::path()};
    NoticePort* notices = nullptr;
    LoginItem* loginItem = nullptr;
    EncryptionStatus* encryption = nullptr;
    // The desktop's sounds (the cat demo's meow); none: silent.
    Desktop* desktop = nullptr;
    // REQUIRED.
    SettingsProgram* program = nullptr;

    // The clouds as the rows read them, now; and a hook called whenever they change
    // (the window re-reads them then). Returns what ends the watch.
    std::function<CloudsState()> clouds;
    std::function<Subscription(std::function<void()>)> watchClouds;
    // The file counts of the default connected cloud (read on background).
    std::function<FileCounts()> fileCounts;
    std::function<std::optional<CloudProvider>()> defaultProvider;
    // Cloud actions.
    std::function<void(const CloudID&)> connect;
    std::function<void(CloudProvider)> addAccount;
    std::function<void()> addServer;
    std::function<void(const CloudID&, const std::string&)> rename;
    std::function<void(const CloudID&)> signOut;
    std::function<std::optional<UnsyncedCounts>(const CloudID&)> unsynced;
    // The line under the clouds: the sign-in help while a connect runs (none
    // between runs), else the message of the last failed connect.
    std::function<SignInHelp*()> signInHelp;
    std::function<std::optional<std::string>()> reconnectMessage;
    // The encryption card's key changes and the sheets it opens.
    KeyOps keyOps;
    // New recovery words over the window, in the recovery-phrase view of the key
    // set-up: `saved` follows its "saved" toggle, `done` runs on its "done" (enabled
    // once saved) and `dismissed` when it is closed otherwise.
    std::function<void(const std::string& phrase, std::function<void(bool)> saved, std::function<void()> done,
                       std::function<void()> dismissed)>
        showRecoveryPhrase;
    std::function<void()> turnOnEncryption;
    // Declines encryption; `message` gets the card's message line afterwards.
    std::function<void(std::function<void(std::optional<std::string>)> message)> keepEncryptionOff;
    std::function<void()> unlock;
    // The drive card.
    std::function<DriveSwitchParts()> driveParts;
    std::function<bool()> mountedNow;
    std::function<void()> openDrive;
    // Setup bookkeeping.
    std::function<bool()> checklistDone;
    std::function<void()> markChecklistDone;

    // Agents.
    std::function<std::string()> serverPath;
    std::function<bool(MCPInstaller::Target)> mcpInstalled;
    std::function<void(MCPInstaller::Target)> mcpInstall;  // throws
    std::function<void(const std::string&)> copyText;

    // About and help.
    std::string version;
    std::string supportEmail = "support@tarveldrive.com";
    std::function<bool()> updaterStarted;
    std::function<bool()> autoUpdates;
    std::function<void(bool)> setAutoUpdates;
    std::function<std::optional<std::string>()> lastCheck;  // "2 hours ago"
    std::function<void()> checkForUpdates;
    // Updates come from the package manager: the about pane says so instead.
    bool updatesFromPackageManager = false;
    std::function<std::string(const std::string& page)> siteURL;
    std::function<void(const std::string& url)> openURL;

    // The storage pane's figures, handed to `done` on the main queue.
    std::function<void(std::function<void(DriveStats)> done)> loadStats;
    std::function<void(const std::string& event, const nlohmann::json& properties)> track;
    std::function<void(const std::string& title, const std::string& text)> showError;
};

}  // namespace tarvel::app
