#include "Tarveldrive/Model/Connect/DropboxPick.h"

#include "CloudAccess/DriveError.h"
#include "CloudStack/AddPick.h"
#include "Platform/Cancelled.h"
#include "Platform/FileOps.h"
#include "Platform/UnicodeText.h"
#include "Platform/Url.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"

#include <coroutine>

namespace tarvel::app {

namespace {

class SessionFullAccess final : public FullAccess {
public:
    SessionFullAccess(std::shared_ptr<AuthSession> session, OAuth::OpenURL openInBrowser)
        : session_(std::move(session)), openInBrowser_(std::move(openInBrowser)) {}
    bool isSignedIn() override { return session_->isSignedIn(); }
    std::optional<std::string> email() override { return session_->email(); }
    SignedIn signIn() override { return session_->signIn(openInBrowser_); }
    void commit(const SignedIn& s, const std::string& email) override { session_->commit(s, email); }
    void discard(const SignedIn& s) override { session_->discard(s); }
    void signOut() override { session_->signOut(); }

private:
    std::shared_ptr<AuthSession> session_;
    OAuth::OpenURL openInBrowser_;
};

}  // namespace

std::shared_ptr<FullAccess> FullAccess::fromSession(std::shared_ptr<AuthSession> session,
                                                    OAuth::OpenURL openInBrowser) {
    return std::make_shared<SessionFullAccess>(std::move(session), std::move(openInBrowser));
}

namespace DropboxPick {

namespace {

bool sameEmail(const std::string& a, const std::string& b) { return lowercased(a) == lowercased(b); }

}  // namespace

bool keepApprovalOf(FullAccess& full, const std::optional<std::string>& cloudEmail) {
    if (full.isSignedIn() && cloudEmail) {
        auto approved = full.email();
        if (!approved || !sameEmail(*approved, *cloudEmail)) {
            try {
                full.signOut();
            } catch (...) {
            }
        }
    }
    return full.isSignedIn();
}

void approve(FullAccess& full, DropboxAdd& fullAdd, const std::optional<std::string>& cloudEmail,
             std::stop_token stop) {
    if (full.isSignedIn()) return;
    SignedIn signIn = full.signIn();
    std::string email;
    try {
        email = fullAdd.email(stop);
    } catch (...) {
        full.discard(signIn);
        throw;
    }
    if (cloudEmail && sameEmail(*cloudEmail, email)) {
        full.commit(signIn, email);
        return;
    }
    full.discard(signIn);
    throw ReadableError("that was " + (email.empty() ? std::string("another dropbox account") : email) +
                         ". approve with " + cloudEmail.value_or("the dropbox account connected to tarvel drive") +
                         " instead.");
}

AddFrom::Outcome moves(const std::function<DropboxAdd::Entry(const std::string& path)>& ownEntry, DropboxAdd& full,
                       FullAccess& session, const std::optional<std::string>& dest,
                       const std::vector<std::string>& ids, std::set<std::string>& taken,
                       const std::optional<std::string>& cloudEmail, std::stop_token stop) {
    // The drive's top folder as the full-access app sees it.
    const DropboxAdd::Entry marker = ownEntry(kRootMarker);
    DropboxAdd::Entry seen;
    try {
        seen = full.entry(marker.id, stop);
    } catch (...) {
        // The approval is another account's (a cloud with no e-mail on record keeps
        // whatever approval there is): drop it, or every run fails here again.
        if (isNotFound(std::current_exception())) {
            try {
                session.signOut();
            } catch (...) {
            }
        }
        throw;
    }
    const size_t markerLength = std::string_view(kRootMarker).size();
    if (seen.path.size() < markerLength) throw ReadableError(AddFrom::kTargetGone);
    const std::string rootPath = seen.path.substr(0, seen.path.size() - markerLength);

    std::string destPath = rootPath;
    if (dest) {
        std::optional<DropboxAdd::Entry> folder;
        try {
            folder = full.entry(*dest, stop);
        } catch (...) {
        }
        if (!folder || !folder->isFolder || !AddPick::isInside(folder->path, rootPath))
            throw ReadableError(AddFrom::kTargetGone);
        destPath = folder->path;
    }

    const std::string unreachable = " couldn't be reached: pick from " +
                                    cloudEmail.value_or("the dropbox account connected here");
    AddFrom::Outcome out;
    for (const std::string& id : ids) {
        if (stop.stop_requested()) throw Cancelled();
        DropboxAdd::Entry entry;
        try {
            entry = full.entry(id, stop);
        } catch (...) {
            auto error = std::current_exception();
            out.notes.push_back("one file" + (isNotFound(error) ? unreachable : ": " + readable(error)));
            continue;
        }
        const std::string label = AddFrom::label(entry.name);
        const std::string to = destPath + "/" + entry.name;
        if (auto reason = AddPick::refusal(entry)) {
            out.notes.push_back(label + " " + *reason);
        } else if (lowercased(to) == lowercased(entry.path)) {
            ++out.already;
        } else if (!taken.insert(AddPick::key(entry.name)).second) {
            out.notes.push_back(label + ": a file with that name is already there");
        } else {
            try {
                full.move(entry.id, to, stop);
                ++out.moved;
            } catch (...) {
                auto error = std::current_exception();
                out.notes.push_back(label + (isNotFound(error) ? unreachable : ": " + readable(error)));
            }
        }
    }
    return out;
}

std::string pageUrl(const std::string& siteUrl, const std::string& state) {
    return siteUrl + "/add/dropbox?" + buildQuery({{"state", state}});
}

}  // namespace DropboxPick

struct DropboxPicks::Pending {
    std::string state;
    std::coroutine_handle<> waiting;
    std::vector<std::string> ids;
    bool resumed = false;
    MainQueue::TimerId timer = 0;
};

DropboxPicks::~DropboxPicks() {
    // The waiting run ends as if nothing was picked (never left suspended), and the
    // router's completion, which points at this object, goes.
    if (pendingDropboxPick_) resume(pendingDropboxPick_, {});
}

std::optional<std::string> DropboxPicks::pendingState() const {
    if (!pendingDropboxPick_) return std::nullopt;
    return pendingDropboxPick_->state;
}

void DropboxPicks::resume(std::shared_ptr<Pending> pending, std::vector<std::string> ids) {
    // Once only, whoever comes first: the answer, a newer pick or the timeout.
    if (pending->resumed) return;
    pending->resumed = true;
    pending->ids = std::move(ids);
    queue_.cancel(pending->timer);
    if (pendingDropboxPick_ == pending) {
        pendingDropboxPick_.reset();
        if (router_) router_->setPendingPick(std::nullopt);
    }
    if (pending->waiting) queue_.post([h = pending->waiting] { h.resume(); });
}

Task<std::vector<std::string>> DropboxPicks::pick() {
    if (pendingDropboxPick_) resume(pendingDropboxPick_, {});
    auto pending = std::make_shared<Pending>();
    pending->state = FileOps::uuidString();
    pendingDropboxPick_ = pending;
    std::weak_ptr<Pending> weak = pending;
    if (router_)
        router_->setPendingPick(UrlRouter::PendingPick{pending->state, [this, weak](std::vector<std::string> ids) {
                                                           if (auto p = weak.lock()) resume(p, std::move(ids));
                                                       }});
    desktop_.openUrl(DropboxPick::pageUrl(siteUrl_, pending->state));
    pending->timer = queue_.postAfter(limit, [this, weak] {
        if (auto p = weak.lock()) resume(p, {});
    });
    struct Wait {
        std::shared_ptr<Pending> pending;
        bool await_ready() const { return pending->resumed; }
        void await_suspend(std::coroutine_handle<> h) { pending->waiting = h; }
        void await_resume() const {}
    };
    // A named awaiter: GCC 12 may destroy a temporary one twice.
    Wait wait{pending};
    co_await wait;
    co_return std::move(pending->ids);
}

std::optional<std::string> DropboxPick::destination(const std::optional<std::string>& itemId,
                                                    const MetadataStore* store) {
    if (!itemId || !store) return itemId;
    try {
        if (std::optional<std::string> real = store->realId(*itemId)) return real;
    } catch (const std::exception&) {
        // Unreadable: the id as it is; the moves refuse a destination Dropbox lacks.
    }
    return itemId;
}

Task<std::optional<AddFrom::Outcome>> DropboxPicks::run(Background& background, DropboxRun run) {
    auto approval = [session = run.session, full = run.full, email = run.cloudEmail, &background] {
        DropboxPick::approve(*session, *full, email, background.stopping());
    };
    co_await background.run(approval);
    std::vector<std::string> ids = co_await pick();
    if (ids.empty()) co_return std::nullopt;
    auto work = [run = std::move(run), ids = std::move(ids), &background]() mutable {
        auto own = [&](const std::string& path) { return run.own(path, background.stopping()); };
        const std::optional<std::string> dest = DropboxPick::destination(run.dest, run.store.get());
        return DropboxPick::moves(own, *run.full, *run.session, dest, ids, run.taken, run.cloudEmail,
                                  background.stopping());
    };
    co_return co_await background.run(work);
}

bool DropboxPicks::handleUrl(const std::string& url) {
    if (!pendingDropboxPick_) return false;
    auto ids = DropboxAdd::picked(url, pendingDropboxPick_->state);
    if (!ids) return false;
    resume(pendingDropboxPick_, std::move(*ids));
    return true;
}

}  // namespace tarvel::app
