// Everything the settings window's panes reach outside themselves, gathered in one
// value the program fills from its model and ports (and tests from fakes): the shared
// settings and notices, the encryption summary, the log-in item, and the ports of
// SettingsPorts.h with the drive card's and the running program's, every one of them
// given when the context is made. The updater's port alone may be absent: updates
// then come from the package manager, and the about pane says so instead of showing
// controls.
// Main queue only; what it points to outlives every window built from it.
#pragma once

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
#include "Tarveldrive/Model/Settings/SettingsPorts.h"
#include "Tarveldrive/Model/Settings/SettingsProgram.h"
#include "Tarveldrive/Model/Theme/DriveStats.h"

#include <memory>
#include <string>

namespace tarvel::app {

struct SettingsContext {
    SettingsContext(SettingsProgram& program, SettingsClouds& clouds, SettingsConnects& connects,
                    SettingsServices& services, std::shared_ptr<DriveSwitch::Program> drive)
        : program(program), clouds(clouds), connects(connects), services(services), drive(std::move(drive)) {}

    MainQueue* queue = nullptr;
    Background* background = nullptr;
    Settings* settings = nullptr;
    Paths paths{std::filesystem::path()};
    Defaults defaults{std::filesystem::path()};
    NoticePort* notices = nullptr;
    LoginItem* loginItem = nullptr;
    EncryptionStatus* encryption = nullptr;

    SettingsProgram& program;
    SettingsClouds& clouds;
    SettingsConnects& connects;
    SettingsServices& services;
    // The drive card's side, shared with the card's background work.
    std::shared_ptr<DriveSwitch::Program> drive;
    // None: updates come from the package manager.
    SettingsUpdates* updates = nullptr;

    // About and help.
    std::string version;
    std::string supportEmail = "support@tarveldrive.com";
};

}  // namespace tarvel::app
