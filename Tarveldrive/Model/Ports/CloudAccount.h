// What the model asks of one cloud account beyond its own store: its token session
// (e-mail, signed in), its backend's storage figures, and the account's housekeeping
// (README, trash purge). Every call blocks on the network or the secret store: call
// from background work, never the main queue.
// The core implementation (CoreCloudAccount) builds the token session, the backend and
// the account bootstrap of a cloud identity; tests use fakes.
// Implementations are thread-safe.
#pragma once

#include "CloudRecords/DriveAbout.h"
#include "Tarveldrive/Model/Runtime/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tarvel {
struct CloudID;
class MetadataStore;
}  // namespace tarvel

namespace tarvel::app {

class CloudAccount {
public:
    virtual ~CloudAccount() = default;

    // The address kept with the account's tokens, or none.
    virtual std::optional<std::string> email() = 0;
    // Whether a refresh token is stored.
    virtual bool isSignedIn() = 0;
    // The account's storage; throws the backend's errors (DriveError signedOut when
    // the account signed the application out).
    virtual DriveAbout about(std::stop_token stop) = 0;

    // Whether the account's bootstrap exists (it needs the cloud's store).
    virtual bool hasBootstrap() const = 0;
    // Writes the README into the account's drive folder unless it is there; throws.
    // REQUIRES: hasBootstrap().
    virtual void writeReadmeIfMissing(const std::string& macFolder, std::stop_token stop) = 0;
    // Purges the drive trash's old entries; how many went. Throws.
    // REQUIRES: hasBootstrap().
    virtual int purgeTrash(WallTime now, std::stop_token stop) = 0;
};

// Builds the account services of a cloud identity over its store (none when the store
// could not be opened).
using CloudAccountFactory =
    std::function<std::shared_ptr<CloudAccount>(const CloudID& id, const std::shared_ptr<MetadataStore>& store)>;

}  // namespace tarvel::app
