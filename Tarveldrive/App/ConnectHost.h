// Connecting, signing out and renaming clouds from the windows. Owns the model's
// connect and sign-out actions, gives the settings window's cloud rows and setup
// checklist their actions (connect, add an account or server, rename, sign out) and
// the palette its reconnect and add-account rows and its encryption lock, and
// shows what those actions ask of the user over the settings window: the SFTP sheet
// while the connect names a server (`sftpForm`), the key set-up and unlock sheets the
// encryption buttons open, the new recovery words of the encryption card, and the
// question that names a new account's folder. The card's key changes reach every
// connected cloud (KeyChanges) and read the encryption status again once done. The
// model's refusals (a taken name, a refused sign-out) come through the prompts; a
// failed connect leaves its message for the general pane.
//
// One sheet of each kind at a time: a second request brings the open one forward.
//
// Main thread only. REQUIRES: the model host, the prompts and the program outlive the host; `release` runs before the
// model host goes, and the host itself goes after it (a run the model finishes on its
// way out still reaches the actions).
#pragma once

#include "Tarveldrive/App/AppPaletteHost.h"
#include "Tarveldrive/App/ConnectProgram.h"
#include "Tarveldrive/App/ModelHost.h"
#include "Tarveldrive/Model/Actions/ActionPrompts.h"
#include "Tarveldrive/Model/Actions/CloudConnect.h"
#include "Tarveldrive/Model/Actions/SignOut.h"
#include "Tarveldrive/Model/Onboarding/SignInHelp.h"
#include "Tarveldrive/Model/Runtime/Observed.h"
#include "Tarveldrive/Model/Settings/SettingsContext.h"
#include "Tarveldrive/Views/Connect/KeySetupDialog.h"
#include "Tarveldrive/Views/Connect/NewPhraseDialog.h"
#include "Tarveldrive/Views/Connect/RecoveryPhraseView.h"
#include "Tarveldrive/Views/Connect/SecretClipboard.h"
#include "Tarveldrive/Views/Connect/SftpConnectDialog.h"
#include "Tarveldrive/Views/Connect/UnlockDialog.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace tarvel::app {

class ConnectHost final : public SettingsConnects, private ConnectWindows, private SignInHelp::Program {
public:
    ConnectHost(ModelHost& host, ActionPrompts& prompts, ConnectProgram& program);
    ~ConnectHost();
    ConnectHost(const ConnectHost&) = delete;
    ConnectHost& operator=(const ConnectHost&) = delete;

    CloudConnect& connector() { return *connect_; }
    // Before the model host goes: the sheets, the sign-in line and the watches go;
    // runs still finishing keep the actions (the host itself goes after the model).
    void release();
    // The palette's connect actions: signing a cloud in again, adding an account, and
    // its lock, from the model's encryption summary checked afresh.
    void reconnect(const CloudID& id) { connect(id); }
    Task<bool> encryptionLocked();

    // SettingsConnects: the settings window's actions and sheets.
    void connect(const CloudID& id) override;
    void addAccount(CloudProvider provider) override;
    void addServer() override;
    void rename(const CloudID& id, const std::string& name) override;
    void signOut(const CloudID& id) override;
    std::optional<CloudID> reconnecting() override;
    Subscription watchConnects(std::function<void()> changed) override;
    SignInHelp* signInHelp() override { return help_.get(); }
    std::optional<std::string> reconnectMessage() override;
    std::shared_ptr<KeyOps> keyOps() override;

    // The sheets while open.
    views::SftpConnectDialog* sftpSheet() const { return sftp_; }
    views::KeySetupDialog* keySheet() const { return keySheet_; }
    views::UnlockDialog* unlockSheet() const { return unlockSheet_; }
    views::NewPhraseDialog* phraseSheet() const { return phraseSheet_; }
    // The sheets the encryption buttons open.
    void openKeySetup();
    void openUnlock();
    void turnOnEncryption() override { openKeySetup(); }
    void unlock() override { openUnlock(); }
    void keepEncryptionOff(std::function<void(std::optional<std::string>)> message) override;
    // New recovery words made from the encryption card (see SettingsConnects).
    void showRecoveryPhrase(const std::string& phrase, std::weak_ptr<NewPhraseOwner> owner) override;

private:
    // ConnectWindows: the program's windows as a connect uses them.
    void bringWindowsFront() override { program_.bringWindowsFront(); }
    std::optional<std::string> askName(const NamePrompt& prompt) override;
    bool quitting() override { return program_.quitting(); }
    // SignInHelp::Program (and the connect's WebSignIn): the core's pending sign-in and
    // the program's browser.
    bool isPending() override;
    bool isPendingInBrowser() override;
    std::optional<std::string> continueInBrowser() override;
    bool openInBrowser(const std::string& url) override { return program_.openInBrowser(url); }
    void track(const std::string& event, const nlohmann::json& properties) override;

    void sftpFormChanged(const std::shared_ptr<Cloud>& cloud);
    void reconnectingChanged(bool running);
    void refreshEncryption();

    ModelHost& host_;
    ActionPrompts& prompts_;
    ConnectProgram& program_;
    std::unique_ptr<views::SecretClipboard> clipboard_;
    std::unique_ptr<CloudConnect> connect_;
    std::unique_ptr<SignOut> signOut_;
    std::unique_ptr<SignInHelp> help_;
    QPointer<views::SftpConnectDialog> sftp_;
    QPointer<views::KeySetupDialog> keySheet_;
    QPointer<views::UnlockDialog> unlockSheet_;
    QPointer<views::NewPhraseDialog> phraseSheet_;
    // Counts changes of the sign-in line (the pane redraws on each).
    Observed<int> helpChanged_{0};
    std::vector<Subscription> helpSubscriptions_;
    std::vector<Subscription> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
