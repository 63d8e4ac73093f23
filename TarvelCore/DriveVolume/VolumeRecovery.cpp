// Recovery at start: dirty scratch copies left by an earlier run become staged
// uploads, never replacing the cloud file they were made from.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"
#include "DriveVolume/UpperUUID.h"

#include "CloudAccess/DriveError.h"
#include "DriveVolume/ShownNames.h"
#include "Platform/FileOps.h"

#include <cctype>

namespace tarvel {

namespace {

std::string octal(int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llo", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

void DriveVolume::startRecovery(Lock&) {
    if (leftovers_.empty() || recoveryRunning_) return;
    recoveryRunning_ = true;
    auto done = std::make_shared<std::promise<void>>();
    recoveryDone_ = done->get_future().share();
    bool started = tasks_.start([this, done](std::stop_token stop) {
        runRecovery(stop);
        done->set_value();
    });
    if (!started) {
        recoveryRunning_ = false;
        done->set_value();
    }
}

void DriveVolume::runRecovery(std::stop_token stop) {
    Lock l(mutex_);
    std::vector<Scratch> snapshot = leftovers_;
    std::vector<Scratch> remaining;
    for (const Scratch& s : snapshot) {
        bool dealt = false;
        try {
            dealt = !stop.stop_requested() && recover(l, s, stop);
        } catch (const std::exception&) {
        }
        if (!dealt) remaining.push_back(s);
    }
    leftovers_ = std::move(remaining);
    recoveryRunning_ = false;
}

bool DriveVolume::recoveryTargets(Lock&, const std::string& k) const {
    for (const Scratch& s : leftovers_)
        if (s.target && *s.target == k) return true;
    return false;
}

void DriveVolume::awaitRecovery(Lock& l, const std::string& k) {
    if (!recoveryTargets(l, k)) return;
    startRecovery(l);
    if (!recoveryRunning_) return;
    std::shared_future<void> done = recoveryDone_;
    unlocked(l, [&] { done.wait(); });
}

std::optional<std::map<std::string, std::string>> DriveVolume::uploadProps(const Scratch& copy, bool encrypt) const {
    if (copy.target) return std::nullopt;
    std::map<std::string, std::string> props;
    if (setup_.kind == DriveKind::googleDrive) {
        if (copy.mode && *copy.mode != 0644) props["tdMode"] = octal(*copy.mode);
        if (copy.quarantine && !copy.quarantine->empty() && copy.quarantine->size() <= 118)
            props["tdQuar"] = *copy.quarantine;
    }
    if (copy.linkTarget) {
        props["tdLink"] = "1";
        if (!encrypt && copy.linkTarget->size() <= 116) props["tdTarget"] = *copy.linkTarget;
    }
    if (props.empty()) return std::nullopt;
    return props;
}

bool DriveVolume::recover(Lock& l, const Scratch& given, std::stop_token stop) {
    std::optional<Account> a;
    try {
        a = store().account();
    } catch (const std::exception&) {
        return false;
    }
    if (!a || !a->encryptionChosen) return false;
    if (a->encryptionEnabled && !masterKey()) return false;

    Scratch leftover = given;
    if (leftover.orphan) {
        // Its sidecar is lost, and with it the folder: it goes to the drive's root.
        leftover.parent = a->rootId;
        leftover.root = a->rootId;
    }
    std::string d = leftover.parent;
    if (d != a->rootId) {
        std::optional<Item> folder;
        try {
            folder = store().item(d);
        } catch (const std::exception&) {
        }
        if (!folder) {
            if (leftover.root && *leftover.root != a->rootId) {
                // Made under another drive root: nothing would ever upload it there.
                d = a->rootId;
            } else {
                auto last = goneUnknownAt_.find(leftover.url);
                if (last != goneUnknownAt_.end() && clock().uptime() - last->second < std::chrono::seconds(60))
                    return false;
                std::optional<bool> gone = probeTrash(l, d, stop);
                if (!gone) {
                    goneUnknownAt_[leftover.url] = clock().uptime();
                    return false;
                }
                if (*gone) d = a->rootId;
            }
        }
    }

    auto keep = [&](Scratch copy) {
        std::string k = copy.target ? *copy.target : "new:" + upperUUID();
        if (scratch_.contains(k)) {
            removeFileQuietly(leftover.url);
            removeSidecarQuietly(leftover);
            return;
        }
        try {
            saveSidecar(l, copy);
        } catch (const std::exception&) {
        }
        scratch_.set(copy, k);
    };

    std::string newId = upperUUID();
    if (leftover.staging) {
        bool stagedLive = false;
        try {
            stagedLive = store().upload(*leftover.staging).has_value();
        } catch (const std::exception&) {
        }
        if (stagedLive && !leftover.rewritten) {
            // The close got as far as staging these very bytes: adopt that upload.
            Scratch copy = leftover;
            copy.upload = leftover.staging;
            copy.dirty = false;
            copy.staging.reset();
            copy.rewritten = false;
            copy.closed = false;
            keep(copy);
            return true;
        }
        if (!stagedLive) newId = *leftover.staging;
    }

    // A dirty leftover is a file whose last close never succeeded: its bytes may be
    // any head of what was being written. It never takes the file's own name, and
    // never supersedes the last version that did close; it comes back beside it.
    // A new file whose close returned before its closer staged it is whole, and so is
    // one not written since its last fsync returned: it keeps its name, unless its
    // folder went away.
    std::string name;
    if ((leftover.closed || leftover.synced) && !leftover.rewritten && !leftover.target && !leftover.upload &&
        d == leftover.parent) {
        name = leftover.name;
    } else {
        try {
            name = store().freeName(leftover.name, "recovered", d);
        } catch (const std::exception&) {
            name = ShownNames::fit(leftover.name, " (recovered)");
        }
    }

    VolumeEngine::StageRequest request;
    request.contents = leftover.url;
    request.parentId = d;
    request.name = name;
    request.encrypt = a->encryptionEnabled;
    request.props = uploadProps(leftover, a->encryptionEnabled);
    request.id = newId;
    request.shareContents = true;
    Upload row;
    try {
        row = unlocked(l, [&] { return setup_.uploads->stage(request, stop); });
    } catch (...) {
        return false;
    }
    Scratch copy = leftover;
    copy.orphan = false;
    copy.parent = d;
    copy.name = name;
    copy.target = row.targetDriveId;
    copy.upload = row.id;
    copy.dirty = false;
    copy.staging.reset();
    copy.rewritten = false;
    copy.closed = false;
    keep(copy);
    return true;
}

std::optional<bool> DriveVolume::probeTrash(Lock& l, const std::string& folderId, std::stop_token stop) {
    std::optional<std::string> trashId;
    try {
        if (std::optional<Account> a = store().account()) trashId = a->trashId;
    } catch (const std::exception&) {
    }
    std::optional<bool> answer;
    unlocked(l, [&] {
        std::stop_source lookup;
        std::stop_callback forward(stop, [&] { lookup.request_stop(); });
        std::jthread timer([this, &lookup](std::stop_token quiet) {
            if (clock().sleepFor(std::chrono::seconds(10), quiet)) lookup.request_stop();
        });
        try {
            DriveFile f = setup_.drive->get(folderId, lookup.get_token());
            if (f.trashed && *f.trashed) answer = true;
            else answer = trashId && f.parents && !f.parents->empty() && f.parents->front() == *trashId;
        } catch (const DriveError& e) {
            if (e.kind() == DriveError::Kind::notFound) answer = true;
        } catch (...) {
        }
        timer.request_stop();
    });
    return answer;
}

}  // namespace tarvel
