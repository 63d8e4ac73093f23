// What the model asks of one cloud account beyond its own store: its token session
// (e-mail, signed in), its backend's storage figures, and the account's housekeeping
// (README, trash purge), and connecting it (the web sign-in, staging and committing its
// tokens, discovering its drive). Every call blocks on the network or the secret store: call
// from background work, never the main queue.
// The core implementation (CoreCloudAccount) builds the token session, the backend and
// the account bootstrap of a cloud identity; tests use fakes.
// Implementations are thread-safe.
#pragma once

#include "AccountBootstrap/AccountBootstrap.h"
#include "CloudAccess/AuthSession.h"
#include "CloudRecords/DriveAbout.h"
#include "SFTP/SFTPError.h"
#include "SFTP/SFTPLogin.h"
#include "Tarveldrive/Model/Runtime/Clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvel {
struct CloudID;
struct Item;
class MetadataStore;
}  // namespace tarvel

namespace tarvel::app {

class KeyAccount;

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
    // ---- Signing out
    // Deletes the account's stored master key and its local rows; throws (a key the
    // secret store would not delete included). REQUIRES: hasBootstrap().
    virtual void forget() = 0;
    // Drops the account's sign-in tokens (for the default Dropbox account also those of
    // the full-access Dropbox app); throws.
    virtual void signOut() = 0;
    // SFTP: puts back the originals that unfinished replacing uploads set aside on the
    // server; the names of the files it could not check. Other clouds: none.
    virtual std::vector<std::string> putBackOriginals(std::stop_token stop) = 0;
    // SFTP: closes the server connection. Other clouds: nothing.
    virtual void close() = 0;

    // ---- Connecting (the token session keeps a fresh sign-in staged until the account
    // row is saved; see AuthSession)
    // The provider's web sign-in in the default browser (handed over with
    // `openInBrowser`); the result stays staged. Throws AuthError and Cancelled. The
    // base class signs nothing in (throws std::logic_error).
    virtual SignedIn signIn(const std::function<bool(const std::string& url)>& openInBrowser, std::stop_token stop);
    virtual void stage(const SignedIn& signIn);
    // Stores the staged sign-in under `email`; throws the secret store's errors.
    virtual void commit(const SignedIn& signIn, const std::string& email);
    // Undoes the last commit; never throws.
    virtual void rollback();
    // Drops the staged sign-in; never throws.
    virtual void discard(const SignedIn& signIn);
    // Finds the signed-in account's drive and saves its row (AccountBootstrap::discover).
    // REQUIRES: hasBootstrap().
    virtual EncryptionState discover(const std::string& email, const std::vector<Account>& others,
                                     const AccountBootstrap::DiscoverHooks& hooks, std::stop_token stop);
    // The account's end-to-end keys (one object for the account's life); none without
    // a bootstrap.
    virtual std::shared_ptr<KeyAccount> keys();
    // SFTP: the saved login; none when signed out or unreadable. Other clouds: none.
    virtual std::optional<SFTPLogin> storedLogin();
    // SFTP: why the server refused the saved login while that refusal stands (a
    // changed host key carries the key the server showed); none when it was not
    // refused. Other clouds: none.
    virtual std::optional<SFTPError> serverRefusal();

    // The public share link of an item of the account whose root folder is `rootId`.
    // Throws the backend's errors; an account that makes no links throws
    // std::runtime_error.
    virtual std::string shareLink(const Item& item, const std::string& rootId, std::stop_token stop);
};

// Builds the account services of a cloud identity over its store (none when the store
// could not be opened).
using CloudAccountFactory =
    std::function<std::shared_ptr<CloudAccount>(const CloudID& id, const std::shared_ptr<MetadataStore>& store)>;

}  // namespace tarvel::app
