// Adding from Dropbox: approval of the full-access app for this account, the pick on
// the web site answered through the application's URL (`tarveldrive://add-dropbox`),
// and the moves of the picked items into the drive, on Dropbox's side.
//
// `DropboxPick::approve` and `DropboxPick::moves` block on the network: run them on
// the Background. `DropboxPicks` holds the one pending pick of the process and runs
// on the main queue (its timeout is a main-queue timer, so a FakeClock drives it).
// Given the program's URL router, the pending pick is the router's pending pick, so
// the answer opened through "tarveldrive:" reaches it.
#pragma once

#include "CloudAccess/AuthSession.h"
#include "Dropbox/DropboxAdd.h"
#include "Store/MetadataStore.h"
#include "Tarveldrive/Model/Connect/AddFrom.h"
#include "Tarveldrive/Model/Ports/Desktop.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "Tarveldrive/Model/Runtime/Task.h"
#include "Tarveldrive/Model/Shell/UrlRouter.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvel::app {

// The full-access token session as the flow uses it. The program hands in one over
// the real session (`fromSession`); the tests' fakes implement the same interface.
// Blocking: called on the Background.
class FullAccess {
public:
    virtual ~FullAccess() = default;
    virtual bool isSignedIn() = 0;
    virtual std::optional<std::string> email() = 0;
    // Signs in through the browser; throws when it fails or is abandoned.
    virtual SignedIn signIn() = 0;
    virtual void commit(const SignedIn& signedIn, const std::string& email) = 0;
    virtual void discard(const SignedIn& signedIn) = 0;
    virtual void signOut() = 0;

    static std::shared_ptr<FullAccess> fromSession(std::shared_ptr<AuthSession> session, OAuth::OpenURL openInBrowser);
};

namespace DropboxPick {

// The marker item in the drive's top folder, as the drive's own app sees it.
inline constexpr const char* kRootMarker = "/.td-root";

// Before the notice: a signed-in full-access session of another account (by e-mail,
// ignoring case) is signed out, so approval is asked again. Returns whether the
// session is signed in afterwards.
bool keepApprovalOf(FullAccess& full, const std::optional<std::string>& cloudEmail);

// Asks for approval when the session is not signed in: keeps it only for the cloud's
// own account, else discards it and throws ReadableError "that was ... instead.".
void approve(FullAccess& full, DropboxAdd& fullAdd, const std::optional<std::string>& cloudEmail,
             std::stop_token stop = {});

// Works out the drive root and the destination (none: the drive's top folder), then
// moves each picked item. `ownEntry` looks an item up with the drive's own app. A
// marker that the full-access app cannot find means the approval belongs to another
// account: the session is signed out so the next run asks again.
AddFrom::Outcome moves(const std::function<DropboxAdd::Entry(const std::string& path)>& ownEntry, DropboxAdd& full,
                       FullAccess& session, const std::optional<std::string>& dest,
                       const std::vector<std::string>& ids, std::set<std::string>& taken,
                       const std::optional<std::string>& cloudEmail, std::stop_token stop = {});

// The Dropbox id of the target folder `itemId` (none: the drive's top folder). A
// folder made on this computer keeps its provisional id in the store after its create
// landed; Dropbox knows it only by the id the create got back. An id without a
// recorded real one (or a store that cannot be read) is passed on as it is.
std::optional<std::string> destination(const std::optional<std::string>& itemId, const MetadataStore* store);

// The web site's pick page for `state`.
std::string pageUrl(const std::string& siteUrl, const std::string& state);

}  // namespace DropboxPick

// One add-from run of a Dropbox cloud: its full-access session, a look-up with the
// drive's own app (`own`, which sees the drive's top folder as "/") and the
// full-access app.
struct DropboxRun {
    std::shared_ptr<FullAccess> session;
    std::function<DropboxAdd::Entry(const std::string& path, std::stop_token stop)> own;
    std::shared_ptr<DropboxAdd> full;
    std::optional<std::string> dest;  // the store's id of the target; none: the drive's top folder
    std::set<std::string> taken;
    std::optional<std::string> cloudEmail;
    // The cloud's store, which maps a provisional `dest` to Dropbox's id when the moves
    // start (the folder may land while the pick waits). Null: `dest` is used as it is.
    std::shared_ptr<const MetadataStore> store;
};

// The one pending Dropbox pick of the process. Main queue only.
// REQUIRES: `router`, when given, outlives this object.
class DropboxPicks {
public:
    static constexpr Duration limit = std::chrono::seconds(900);

    DropboxPicks(MainQueue& queue, std::string siteUrl, Desktop& desktop,
                 UrlRouter* router = nullptr)
        : queue_(queue), siteUrl_(std::move(siteUrl)), desktop_(desktop), router_(router) {}
    ~DropboxPicks();
    DropboxPicks(const DropboxPicks&) = delete;
    DropboxPicks& operator=(const DropboxPicks&) = delete;

    // Opens the pick page and waits for the picked ids: empty when a newer pick
    // replaced this one, 900 s passed or this object went.
    Task<std::vector<std::string>> pick();

    // The whole flow: approval (on `background`), the pick, then the moves (on
    // `background`). Nothing picked gives none; a refused approval or destination
    // throws before any move.
    Task<std::optional<AddFrom::Outcome>> run(Background& background, DropboxRun run);

    // Offers an opened URL to the pending pick; true when it was that pick's answer.
    bool handleUrl(const std::string& url);

    std::optional<std::string> pendingState() const;

private:
    struct Pending;
    void resume(std::shared_ptr<Pending> pending, std::vector<std::string> ids);

    MainQueue& queue_;
    std::string siteUrl_;
    Desktop& desktop_;
    UrlRouter* router_;
    std::shared_ptr<Pending> pendingDropboxPick_;
};

}  // namespace tarvel::app
