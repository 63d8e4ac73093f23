#include "Tarveldrive/Model/Settings/SetupChecklist.h"

#include "Tarveldrive/Model/Texts/PlatformTexts.h"

namespace tarvel::app {

bool encryptionReady(const EncryptionStatus& status) {
    const std::optional<EncryptionState>& s = status.state.get();
    return s == EncryptionState::off || s == EncryptionState::unlocked;
}

std::string SetupStepSpec::accessibleLabel() const {
    return "step " + std::to_string(n) + " of 3: " + title + ", " + (done ? "done" : current ? "do this now" : "later");
}

std::string encryptionStepText(const ChecklistInputs& in) {
    const EncryptionStatus& status = *in.encryption;
    const std::optional<EncryptionState>& state = status.state.get();
    if (state == EncryptionState::unlocked) return "on";
    if (state == EncryptionState::off) return "off · you can turn it on later, below";
    if (status.checkFailed.get()) return status.loadError.get().value_or("couldn't check encryption.");
    if (state == EncryptionState::notSetUp) {
        if (const std::shared_ptr<Cloud>& holder = status.keyHolderOut.get())
            return EncryptionStatus::keyHolderMessage(*holder, "below");
        if (in.encMessage) return *in.encMessage;
        return "turn it on and your cloud only sees scrambled bytes. you can also turn it on later, but files "
               "added before then stay unencrypted.";
    }
    if (state == EncryptionState::locked) return status.lockedText();
    return in.clouds.connectedCount() > 0 ? "checking…" : "after you connect.";
}

bool checklistDone(bool setupChecklistDone, bool onboarded, bool setupInSettings) {
    return setupChecklistDone || (onboarded && !setupInSettings);
}

Checklist setupChecklist(const ChecklistInputs& in) {
    const bool hasCloud = in.clouds.connectedCount() > 0;
    const bool ready = encryptionReady(*in.encryption);
    Checklist list;
    list.doneCount = (hasCloud ? 1 : 0) + (ready ? 1 : 0) + (in.driveOn ? 1 : 0);

    SetupStepSpec connect{1, "connect a cloud", "", hasCloud, !hasCloud, {}};
    if (hasCloud) {
        for (const CloudFacts& c : in.clouds.clouds) {
            if (!c.connected) continue;
            if (!connect.detail.empty()) connect.detail += ", ";
            connect.detail += c.email.value_or(c.name);
        }
    } else {
        connect.detail = "google drive, dropbox or an sftp server. your files stay where they are.";
    }
    const CloudFacts* busyCloud = nullptr;
    if (in.clouds.reconnecting)
        for (const CloudFacts& c : in.clouds.clouds)
            if (c.id == *in.clouds.reconnecting) busyCloud = &c;
    if (busyCloud) {
        connect.buttons.push_back({ChecklistButton::Action::connect, busyCloud->name, busyCloud->id, true, true, false});
    } else {
        for (const CloudFacts& c : in.clouds.clouds)
            if (c.id.provider != CloudProvider::sftp && !c.connected)
                connect.buttons.push_back({ChecklistButton::Action::connect, c.name, c.id, false, true, false});
        connect.buttons.push_back({ChecklistButton::Action::sftpServer, "sftp server", std::nullopt, false, true, false});
    }
    list.steps.push_back(std::move(connect));

    const std::optional<EncryptionState>& state = in.encryption->state.get();
    list.steps.push_back({2, state == EncryptionState::locked ? "unlock your files" : "encryption (optional)",
                          encryptionStepText(in), ready, hasCloud && !ready,
                          {{ChecklistButton::Action::encryption, "", std::nullopt, false, true, false}}});

    std::string driveDetail = in.driveOn       ? "on · in " + std::string(texts::fileManager) + "'s sidebar"
                              : in.driveError ? *in.driveError
                                              : std::string(texts::thisComputer) +
                                                    " needs your ok once. we'll show you the switch.";
    list.steps.push_back({3, "turn on the drive in " + std::string(texts::fileManager), driveDetail, in.driveOn,
                          hasCloud && ready && !in.driveOn,
                          {{ChecklistButton::Action::turnOn, "turn it on", std::nullopt, in.mounting, !in.mounting, true}}});
    return list;
}

DriveStateReaction driveStateReaction(const DriveStateInputs& in) {
    DriveStateReaction out;
    const bool settledAndOn = in.hasCloud && in.encryptionReady && in.driveOn;
    out.markChecklistDone = settledAndOn && !in.checklistDone;
    out.offerDemo = settledAndOn && !in.demoOffered && !in.keySetupOpen && !in.unlocking && !in.connectRunning &&
                    !in.defaultCloudSignedOut && !in.paletteShown;
    return out;
}

}  // namespace tarvel::app
