// The setup checklist of the general pane: the header's count and the three steps
// (connect a cloud, settle encryption, turn on the drive), each with its detail,
// whether it is done or the one to do now, and its buttons; plus the pane's reaction
// to a change of the drive's state (marking the checklist done, offering the cat
// demo once). At most one step is current; it moves 1 → 2 → 3 as steps get done.
// Pure functions of their inputs; any thread.
#pragma once

#include "Tarveldrive/Model/Settings/CloudRows.h"
#include "Tarveldrive/Model/Settings/EncryptionStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

struct ChecklistInputs {
    CloudsState clouds;
    const EncryptionStatus* encryption = nullptr;
    std::optional<std::string> encMessage;
    bool driveOn = false;
    std::optional<std::string> driveError;
    bool mounting = false;
};

struct ChecklistButton {
    enum class Action { connect, sftpServer, encryption, turnOn };
    Action action = Action::connect;
    std::string title;
    std::optional<CloudID> cloud;  // the cloud a connect button is for
    bool busy = false;
    bool enabled = true;
    bool isDefault = false;
    friend bool operator==(const ChecklistButton&, const ChecklistButton&) = default;
};

struct SetupStepSpec {
    int n = 0;
    std::string title;
    std::string detail;
    bool done = false;
    bool current = false;
    // Shown only while current.
    std::vector<ChecklistButton> buttons;
    // The step's accessible label: "step 1 of 3: <title>, <done|do this now|later>".
    std::string accessibleLabel() const;
    // Faded while neither done nor current.
    double opacity() const { return done || current ? 1.0 : 0.6; }
};

struct Checklist {
    int doneCount = 0;
    std::string countText() const { return std::to_string(doneCount) + " of 3 done"; }
    std::vector<SetupStepSpec> steps;
};

bool encryptionReady(const EncryptionStatus& status);
std::string encryptionStepText(const ChecklistInputs& in);
Checklist setupChecklist(const ChecklistInputs& in);

// Whether the checklist is done for good: marked done, or set up through the
// onboarding (onboarded, and not sent to set up in the settings since).
bool checklistDone(bool setupChecklistDone, bool onboarded, bool setupInSettings);

// The general pane's reaction to a new drive state (and once when it is shown).
struct DriveStateInputs {
    bool hasCloud = false;
    bool encryptionReady = false;
    bool driveOn = false;
    bool checklistDone = false;
    bool demoOffered = false;
    bool keySetupOpen = false;
    bool unlocking = false;
    bool connectRunning = false;
    bool defaultCloudSignedOut = false;
    // The palette is on screen (the first start's one-time popover): the demo waits
    // for it to go, so one window shows at a time.
    bool paletteShown = false;
};
struct DriveStateReaction {
    bool markChecklistDone = false;
    bool offerDemo = false;
    friend bool operator==(const DriveStateReaction&, const DriveStateReaction&) = default;
};
DriveStateReaction driveStateReaction(const DriveStateInputs& in);

}  // namespace tarvel::app
