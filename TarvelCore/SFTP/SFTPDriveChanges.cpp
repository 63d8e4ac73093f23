// The change feed of a server without one: every watched folder rescanned and
// compared with the last accepted scan. A scan becomes the baseline only when its
// token comes back; a removal is reported only after two scans in a row missed the
// item, and never for an item whose set-aside copy shows an unfinished replacement.
#include "SFTP/SFTPDrive.h"

#include "CloudAccess/DriveError.h"
#include "Platform/Cancelled.h"
#include "Platform/FileOps.h"
#include "Platform/HttpSession.h"
#include "SFTP/SFTPDriveTasks.h"
#include "SFTP/SFTPIdentity.h"
#include "SFTP/SFTPTranslate.h"
#include "Store/MetadataStore.h"
#include "Store/Upload.h"

#include <atomic>

namespace tarvel {

namespace {

constexpr const char* kMissing = "missing";
constexpr auto kAsideGrace = std::chrono::seconds(300);
constexpr int kScansInFlight = 8;

// Errors that end a whole poll rather than one folder's scan.
bool endsThePoll(std::exception_ptr error) {
    if (isNetworkError(error)) return true;
    try {
        std::rethrow_exception(error);
    } catch (const DriveError& e) {
        return e.kind() == DriveError::Kind::signedOut;
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void SFTPDrive::setOnScan(std::function<void(const std::string&, int)> hook) {
    std::lock_guard lock(mutex_);
    onScan_ = std::move(hook);
}

ChangePage SFTPDrive::changes(const std::string& pageToken, std::stop_token stop) {
    using ChildMap = std::map<std::string, std::string>;
    std::map<std::string, ChildMap> snapshot;
    std::function<void(const std::string&, int)> onScan;
    {
        std::lock_guard lock(mutex_);
        if (pending_ && pending_->token == pageToken) {
            for (const auto& folder : pending_->gone) watched_.erase(folder);
            for (auto& [folder, children] : pending_->next) {
                auto w = watched_.find(folder);
                if (w == watched_.end()) continue;
                ChildMap kept;
                for (auto& [child, sig] : children) {
                    auto n = nodes_.find(child);
                    if (n != nodes_.end() && n->second.parent == folder) kept.emplace(child, sig);
                }
                w->second = std::move(kept);
            }
            for (const auto& id : pending_->removed) {
                forget(id);
                gone_.insert(id);
            }
        }
        pending_.reset();
        snapshot = watched_;
        onScan = onScan_;
    }

    std::vector<std::string> folders;
    for (const auto& [folder, children] : snapshot) folders.push_back(folder);
    struct Outcome {
        std::vector<DriveFile> files;
        std::exception_ptr error;
    };
    std::vector<std::optional<Outcome>> results(folders.size());
    std::atomic<bool> stopLaunching{false};
    std::atomic<int> inFlight{0};
    SFTPDriveTasks::boundedEach(folders.size(), kScansInFlight, stop, [&](size_t i, std::stop_token token) {
        if (stopLaunching) return;
        const int now = ++inFlight;
        if (onScan) onScan(folders[i], now);
        Outcome outcome;
        try {
            outcome.files = files(folders[i], token);
        } catch (...) {
            outcome.error = std::current_exception();
            if (endsThePoll(outcome.error)) stopLaunching = true;
        }
        --inFlight;
        results[i] = std::move(outcome);
    });

    std::set<std::string> uploading;
    try {
        if (store_)
            for (const Upload& u : store_->pendingUploads())
                if (u.targetDriveId) uploading.insert(*u.targetDriveId);
    } catch (...) {
        uploading.clear();
    }
    const std::string rootId = root(stop);

    std::lock_guard lock(mutex_);
    std::set<std::string> markers{SFTPIdentity::trashID(rootId)};
    for (auto name : {SFTPIdentity::trashName, SFTPIdentity::metaName})
        if (auto b = byPath_.find(rootId + "/" + std::string(name)); b != byPath_.end()) markers.insert(b->second);

    std::map<std::string, ChildMap> next;
    std::set<std::string> seen;
    std::vector<std::string> vanished;
    std::vector<DriveChange> out;
    auto keepAll = [&](const ChildMap& children) {
        for (const auto& [child, sig] : children) seen.insert(child);
    };
    for (size_t i = 0; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        const ChildMap& before = snapshot[folder];
        if (!results[i]) throw TransportError(TransportError::Kind::connectionLost, "a folder scan never ran");
        if (results[i]->error) {
            if (isNotFound(results[i]->error)) {
                vanished.push_back(folder);
                continue;
            }
            if (endsThePoll(results[i]->error)) std::rethrow_exception(results[i]->error);
            keepAll(before);  // a refused folder keeps what it had
            continue;
        }
        const std::vector<DriveFile>& listed = results[i]->files;
        if (folder == rootId && listed.empty()) {
            // A drive folder that suddenly lists nothing while it held the trash or the
            // key file is an unmounted disk, not a user who deleted everything.
            const auto& raw = rawNames_[folder];
            bool onlyDots = std::all_of(raw.begin(), raw.end(), [](const std::string& n) { return n == "." || n == ".."; });
            bool heldMarker = std::any_of(before.begin(), before.end(), [&](const auto& c) { return markers.count(c.first); });
            if (onlyDots && heldMarker) {
                keepAll(before);
                continue;
            }
        }
        ChildMap fresh;
        for (const DriveFile& f : listed) {
            const std::string sig = SFTPIdentity::listingKey(f);
            fresh[f.id] = sig;
            seen.insert(f.id);
            auto old = before.find(f.id);
            if (old == before.end() || old->second != sig) out.push_back(DriveChange{f.id, false, f});
        }
        const auto& raw = rawNames_[folder];
        const Duration now = clock_.uptime();
        for (const auto& [child, sig] : before) {
            if (fresh.count(child) || !raw.count(SFTPIdentity::asideName(child))) continue;
            const Duration first = asideSince_.try_emplace(child, now).first->second;
            if (now - first < kAsideGrace || uploading.count(child)) {
                fresh[child] = sig;
                seen.insert(child);
            }
        }
        for (const DriveFile& f : listed) asideSince_.erase(f.id);
        for (const auto& [child, sig] : before) {
            if (fresh.count(child) || sig == kMissing) continue;
            fresh[child] = kMissing;
            seen.insert(child);
        }
        next[folder] = std::move(fresh);
    }
    std::vector<std::string> goneFolders;
    for (const auto& v : vanished) {
        auto n = nodes_.find(v);
        bool parentScanned = false;
        if (n != nodes_.end())
            for (size_t i = 0; i < folders.size(); ++i)
                if (folders[i] == n->second.parent && results[i] && !results[i]->error) parentScanned = true;
        if (parentScanned && !seen.count(v)) {
            goneFolders.push_back(v);
        } else {
            keepAll(snapshot[v]);
        }
    }
    std::set<std::string> removed;
    for (const auto& [folder, children] : snapshot)
        for (const auto& [child, sig] : children)
            if (!seen.count(child)) removed.insert(child);
    for (auto& change : SFTPIdentity::changeList(removed)) out.push_back(std::move(change));

    const std::string token = FileOps::uuidString();
    pending_ = Pending{token, std::move(next), std::move(goneFolders), {removed.begin(), removed.end()}};
    ChangePage page;
    page.changes = std::move(out);
    page.newStartPageToken = token;
    return page;
}

}  // namespace tarvel
