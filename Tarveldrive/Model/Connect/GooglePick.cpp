#include "Tarveldrive/Model/Connect/GooglePick.h"

#include "CloudAccess/DriveError.h"
#include "CloudStack/AddPick.h"
#include "Platform/Cancelled.h"
#include "Platform/Encoding.h"
#include "Platform/FileOps.h"
#include "Platform/UnicodeText.h"
#include "Platform/Url.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"

#include <algorithm>
#include <cctype>

namespace tarvel::app::GooglePick {

std::string codeChallenge(std::string_view verifier) {
    std::string text = base64Encode(sha256(verifier));
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    std::erase(text, '=');
    return text;
}

std::string authorizeUrl(const std::string& accountsHost, const std::string& clientId, uint16_t port,
                         const std::string& challenge, const std::string& state,
                         const std::optional<std::string>& email) {
    std::vector<std::pair<std::string, std::string>> items = {
        {"client_id", clientId},
        {"redirect_uri", "http://127.0.0.1:" + std::to_string(port)},
        {"response_type", "code"},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"scope", "https://www.googleapis.com/auth/drive.file"},
        {"prompt", "consent"},
        {"trigger_onepick", "true"},
        {"allow_multiple", "true"},
        {"state", state},
    };
    if (email) items.emplace_back("login_hint", *email);
    return accountsHost + "/o/oauth2/v2/auth?" + buildQuery(items);
}

namespace {

// The target is a folder, not trashed, and the drive root is reached within maxDepth
// lookups above it.
bool targetHolds(CloudDrive& drive, const std::string& dest, const std::string& root, std::stop_token stop) {
    std::optional<DriveFile> target;
    try {
        target = drive.get(dest, stop);
    } catch (...) {
        return false;
    }
    if (!target->isFolder() || target->trashed.value_or(false)) return false;
    std::optional<DriveFile> current = target;
    for (int climbed = 0; current && current->id != root && climbed < maxDepth; ++climbed) {
        if (!current->parents || current->parents->empty()) break;
        try {
            current = drive.get(current->parents->front(), stop);
        } catch (...) {
            current.reset();
        }
    }
    return current && current->id == root;
}

}  // namespace

AddFrom::Outcome moves(CloudDrive& drive, const std::string& dest, const std::string& root,
                       const std::vector<std::string>& ids, std::set<std::string> taken,
                       const std::optional<std::string>& email, std::stop_token stop) {
    if (!targetHolds(drive, dest, root, stop)) throw ReadableError(AddFrom::kTargetGone);
    const std::string unreachable = " couldn't be reached: it's on a shared drive, or in another google account than " +
                                    email.value_or("the one connected here");
    AddFrom::Outcome out;
    for (const std::string& id : ids) {
        if (stop.stop_requested()) throw Cancelled();
        DriveFile file;
        try {
            file = drive.get(id, stop);
        } catch (...) {
            auto error = std::current_exception();
            out.notes.push_back("one file" + (isNotFound(error) ? unreachable : ": " + readable(error)));
            continue;
        }
        const std::string label = AddFrom::label(file.name);
        const std::vector<std::string> parents = file.parents.value_or(std::vector<std::string>{});
        if (auto reason = AddPick::refusal(file)) {
            out.notes.push_back(label + " " + *reason);
        } else if (std::find(parents.begin(), parents.end(), dest) != parents.end()) {
            ++out.already;
        } else if (!taken.insert(AddPick::key(file.name)).second) {
            out.notes.push_back(label + ": a file with that name is already there");
        } else {
            try {
                drive.update(id, std::nullopt, {dest}, parents, std::nullopt, stop);
                ++out.moved;
            } catch (...) {
                auto error = std::current_exception();
                out.notes.push_back(label + (isNotFound(error) ? unreachable : ": " + readable(error)));
            }
        }
    }
    return out;
}

}  // namespace tarvel::app::GooglePick

namespace tarvel::app {

namespace {

// Waits on the main queue for a listener's outcome.
struct PickAwaiter {
    std::shared_ptr<PickListener> listener;
    MainQueue& queue;
    std::shared_ptr<std::optional<PickListener::Outcome>> outcome = std::make_shared<std::optional<PickListener::Outcome>>();

    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) {
        listener->whenFinished([slot = outcome, &queue = queue, awaiting](const PickListener::Outcome& o) {
            queue.post([slot, o, awaiting] {
                *slot = o;
                awaiting.resume();
            });
        });
    }
    PickListener::Outcome await_resume() { return **outcome; }
};

}  // namespace

Task<std::optional<AddFrom::Outcome>> GooglePicks::run(std::shared_ptr<CloudDrive> drive, std::string dest,
                                                       std::string root, std::set<std::string> taken,
                                                       std::optional<std::string> email) {
    if (pendingGooglePick_) pendingGooglePick_->cancel();
    auto listener = std::make_shared<PickListener>(ports_.clock ? *ports_.clock : Clock::system());
    pendingGooglePick_ = listener;
    auto release = [this, listener] {
        if (pendingGooglePick_ == listener) pendingGooglePick_.reset();
    };
    uint16_t port = 0;
    try {
        port = listener->start();
    } catch (...) {
        release();
        throw;
    }
    std::string verifier = FileOps::uuidString();
    std::transform(verifier.begin(), verifier.end(), verifier.begin(), [](unsigned char c) { return std::toupper(c); });
    const std::string url = GooglePick::authorizeUrl(ports_.accountsHost, ports_.clientId, port,
                                                     GooglePick::codeChallenge(verifier), listener->state(), email);
    ports_.desktop->openUrl(url);

    // A named awaiter: GCC 12 may destroy a temporary one twice.
    PickAwaiter waiting{listener, ports_.background->queue()};
    PickListener::Outcome picked = co_await waiting;
    if (picked.kind != PickListener::Outcome::Kind::picked) {
        release();
        if (picked.kind == PickListener::Outcome::Kind::failed) throw ReadableError(picked.error);
        throw Cancelled();
    }
    if (picked.ids.empty()) {
        release();
        co_return std::nullopt;
    }
    auto work = [drive, dest, root, ids = picked.ids, taken, email] {
        return GooglePick::moves(*drive, dest, root, ids, taken, email);
    };
    std::optional<AddFrom::Outcome> outcome;
    try {
        outcome = co_await ports_.background->run(work);
    } catch (...) {
        release();
        throw;
    }
    release();
    co_return outcome;
}

}  // namespace tarvel::app
