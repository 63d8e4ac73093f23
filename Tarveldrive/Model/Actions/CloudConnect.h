// Connecting cloud accounts through the model: adding a Google Drive or Dropbox
// account, reconnecting a signed-out one, finishing the SFTP sheet, and abandoning an
// addition that never connected. One connect runs at a time; it signs the account in
// through the default browser (the sign-in stays staged in the token session), lets
// the account bootstrap find the drive and save the account row behind the key queue,
// commits the tokens only after that save (rolls them back when the save fails,
// discards them when the run fails earlier), records the account on the model and in
// the shared settings, mounts the drive when ready and carries another cloud's
// encryption choice over. A failure other than a cancellation ends as one message in
// `reconnectMessage`.
//
// Also the windows' way to the key work of the model's clouds (key set-up, unlock,
// the SFTP sheet's ports), all queued through AppModel::keyWork so no two key
// operations overlap.
//
// Confined to the main queue; blocking work runs on the model's background.
// REQUIRES: the object, the model, the prompts, the windows and the sign-in outlive
// every run it started (the application keeps them for the whole process; tests
// drain the queue first).
#pragma once

#include "CloudAccess/AuthSession.h"
#include "CloudAccess/CloudID.h"
#include "Tarveldrive/Model/Actions/ActionPrompts.h"
#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Connect/SftpConnectModel.h"
#include "Tarveldrive/Model/Connect/UnlockModel.h"
#include "Tarveldrive/Model/Onboarding/EncryptionChoice.h"
#include "Tarveldrive/Model/Ports/WebSignIn.h"
#include "Tarveldrive/Model/Runtime/Observed.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvel::app {

// The question after a new Google Drive or Dropbox account connected.
struct NamePrompt {
    std::string message;
    std::string informative;
    std::string initial;  // the field's text at first
    std::string save;     // the first button
    std::string keep;     // the second button
    friend bool operator==(const NamePrompt&, const NamePrompt&) = default;
};

// What a connect asks of the running program's windows. The program implements it
// whole; the tests' fakes implement the same interface. Main queue only.
class ConnectWindows {
public:
    virtual ~ConnectWindows() = default;
    // After a sign-in came back (or failed) from the browser.
    virtual void bringWindowsFront() = 0;
    // Runs the naming question modally: the field's text when "save" was chosen,
    // none for the other button or a close.
    virtual std::optional<std::string> askName(const NamePrompt& prompt) = 0;
    // True once the application has begun quitting.
    virtual bool quitting() = 0;
};

class CloudConnect {
public:
    // Waits of the top-folder refresh before each of its passes (about 1, 3, 8 and
    // 18 s after the start).
    static constexpr Duration refreshWaits[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                std::chrono::seconds(5), std::chrono::seconds(10)};

    // `prompts`: the error alerts and the settings window; `signIn`: the pending web
    // sign-in and the browser it runs in.
    CloudConnect(AppModel& model, ActionPrompts& prompts, ConnectWindows& windows, WebSignIn& signIn);
    ~CloudConnect();
    CloudConnect(const CloudConnect&) = delete;
    CloudConnect& operator=(const CloudConnect&) = delete;

    // The cloud whose connect runs now.
    Observed<std::optional<CloudID>> reconnecting;
    // The message of the last failed connect.
    Observed<std::optional<std::string>> reconnectMessage;
    // The cloud whose SFTP sheet is shown.
    Observed<std::shared_ptr<Cloud>> sftpForm;
    // The account text of the server a new one is added like.
    Observed<std::optional<std::string>> addingLike;

    // Whether a connect run is going on.
    bool running() const { return run_.has_value(); }

    // Connects `cloud` (the SFTP sheet passes its login as `signIn`); see the contract.
    // An SFTP server without a login opens its sheet instead; a request for the cloud
    // already connecting opens its sign-in in the browser again; any other request
    // during a run is ignored. Every request first shows the settings window.
    void connect(std::shared_ptr<Cloud> cloud, std::optional<SignedIn> signIn = std::nullopt);
    // Starts adding a new account of `provider` (Google Drive or Dropbox).
    void addAccount(CloudProvider provider);
    // Starts adding a new SFTP server, like `like` when given.
    void addSFTPServer(std::shared_ptr<Cloud> like = nullptr);
    // The user abandons the addition (closes the SFTP sheet).
    void cancelAdding();
    // Throws away the local traces of an addition that never connected.
    void discardAdded(std::shared_ptr<Cloud> cloud);
    // Renames the cloud's folder in the drive, or shows why the name is taken.
    void renameTopFolder(const std::shared_ptr<Cloud>& cloud, const std::string& name);
    // Asks a new account's folder name.
    void askDriveName(const std::shared_ptr<Cloud>& cloud);
    // Makes the drive look its top folders up again (passes at refreshWaits).
    Task<void> refreshTopFolders(std::vector<std::string> names);
    // Ends the running connect as a cancellation (no message).
    void cancel();
    // Ends the running connect and the top-folder refreshes for good: called while
    // the model's queue still runs (their last steps run on it), before the object
    // goes with the model.
    void stop();

    // ---- The key work and sheets of the windows
    EncryptionChoice& encryption() { return encryption_; }
    std::shared_ptr<KeyPorts> keyPorts();
    // `cloud` none: the default connected cloud.
    std::shared_ptr<UnlockPorts> unlockPorts(std::shared_ptr<Cloud> cloud = nullptr);
    // The SFTP sheet's model for `cloud` (sftpForm); the sheet's cancel ends the
    // adding (cancelAdding).
    std::shared_ptr<SftpConnectModel> sftpSheet(const std::shared_ptr<Cloud>& cloud);

private:
    Task<void> run(std::shared_ptr<Cloud> cloud, std::optional<SignedIn> given, std::stop_token stop);
    Task<EncryptionState> signIn(std::shared_ptr<Cloud> cloud, std::optional<SignedIn> given, std::stop_token stop);
    Task<EncryptionState> discover(std::shared_ptr<Cloud> cloud, SignedIn signedIn, std::string email,
                                   std::shared_ptr<std::atomic<bool>> committed, std::stop_token stop);
    Task<void> markConnected(std::shared_ptr<Cloud> cloud, std::string email, std::optional<Account> stored);
    void endConnect(const std::shared_ptr<Cloud>& cloud);
    void startRefresh(std::vector<std::string> names);
    void runPass(const std::vector<std::string>& names);

    AppModel& model_;
    ActionPrompts& prompts_;
    ConnectWindows& windows_;
    WebSignIn& webSignIn_;
    EncryptionChoice encryption_;
    std::optional<std::stop_source> run_;
    std::stop_source refreshes_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
