// Signing out of a cloud: refuses while the account still has work on its way to the
// cloud; otherwise puts back what unfinished SFTP edits set aside, forgets the
// account's key and local rows, deletes its local folders, drops its sign-in and
// resets its entry. A listed account leaves the settings and the list (and closes its
// SFTP sheet); a default account stays, not connected, without its custom folder
// name. When no connected account is left, the job loop stops and the drive is
// unmounted. The drive then looks up the folder the account had.
//
// The order protects the user's files: the busy check comes before anything is
// touched (put-back moves files under uploads that may still run), and a key or rows
// that cannot be removed stop the sign-out before any folder or token goes, so a
// refused sign-out changes nothing on disk.
//
// Main queue only; the blocking steps run on background. The drive is unmounted
// through the model's drive port. REQUIRES: the object, the model and the prompts
// outlive a running sign-out.
#pragma once

#include "Tarveldrive/Model/Actions/ActionPrompts.h"
#include "Tarveldrive/Model/Actions/CloudConnect.h"
#include "Tarveldrive/Model/Actions/PendingWork.h"
#include "Tarveldrive/Model/App/AppModel.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class SignOut {
public:
    // `connect`: the folder renames and refreshes and the SFTP sheet.
    SignOut(AppModel& model, ActionPrompts& prompts, CloudConnect& connect)
        : model_(model), prompts_(prompts), connect_(connect) {}

    // Signs the cloud out, or shows why it cannot. Never throws.
    Task<void> signOut(std::shared_ptr<Cloud> cloud);

private:
    struct Prepared {
        std::optional<Refusal> refusal;   // the sign-out stops, nothing changed
        std::vector<std::string> unchecked;  // originals the put-back could not check
    };
    // The busy check, then putting back what unfinished SFTP edits set aside, then
    // forgetting the account's key and rows (key work).
    Task<Prepared> prepareSignOut(std::shared_ptr<Cloud> cloud);

    AppModel& model_;
    ActionPrompts& prompts_;
    CloudConnect& connect_;
};

}  // namespace tarvel::app
