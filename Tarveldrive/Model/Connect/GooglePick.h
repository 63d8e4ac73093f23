// Adding from Google Drive: the picker's address (Google's authorisation page with
// the one-pick trigger, answered to a PickListener on 127.0.0.1), the checks of the
// target folder and the moves of the picked files through the cloud's own client.
//
// `GooglePick::moves` blocks on the network: run it on the Background. The rest is
// pure. `GooglePicks` holds the one pending pick of the process and runs on the main
// queue.
#pragma once

#include "CloudAccess/CloudDrive.h"
#include "Tarveldrive/Model/Connect/AddFrom.h"
#include "Tarveldrive/Model/Connect/PickListener.h"
#include "Tarveldrive/Model/Ports/Desktop.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvel::app::GooglePick {

// Climbs at most this many folders above the target looking for the drive root.
inline constexpr int maxDepth = 64;

// base64url (no "=") of the SHA-256 of the verifier's text.
std::string codeChallenge(std::string_view verifier);

std::string authorizeUrl(const std::string& accountsHost, const std::string& clientId, uint16_t port,
                         const std::string& challenge, const std::string& state,
                         const std::optional<std::string>& email);

// Checks the target folder (it exists, is a folder, is not trashed and lies at most
// maxDepth levels below `root`; throws ReadableError kTargetGone otherwise, before
// any change), then moves each picked file into `dest` with one update. Throws
// Cancelled when `stop` was requested between two files.
AddFrom::Outcome moves(CloudDrive& drive, const std::string& dest, const std::string& root,
                       const std::vector<std::string>& ids, std::set<std::string> taken,
                       const std::optional<std::string>& email, std::stop_token stop = {});

}  // namespace tarvel::app::GooglePick

namespace tarvel::app {

struct GooglePickPorts {
    Background* background = nullptr;
    Clock* clock = nullptr;  // the listener's deadlines
    std::string accountsHost;
    std::string clientId;
    // Where the sign-in page opens (the default browser). REQUIRED.
    Desktop* desktop = nullptr;
};

// The one pending Google pick of the process. Main queue only.
class GooglePicks {
public:
    explicit GooglePicks(GooglePickPorts ports) : ports_(std::move(ports)) {}

    // The whole flow: a newer pick ends an older one that still waits (silently,
    // with Cancelled); nothing picked gives none.
    Task<std::optional<AddFrom::Outcome>> run(std::shared_ptr<CloudDrive> drive, std::string dest, std::string root,
                                              std::set<std::string> taken, std::optional<std::string> email);

    // The listener of the pick waiting for the browser, if any.
    std::shared_ptr<PickListener> pendingGooglePick() const { return pendingGooglePick_; }

private:
    GooglePickPorts ports_;
    std::shared_ptr<PickListener> pendingGooglePick_;
};

}  // namespace tarvel::app
