// Upload cancellation asked for by the user: the engine drops the upload, and the
// scratch copy that produced it is dropped when the upload carried all of it, else
// kept dirty so a later commit uploads it.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include <sys/stat.h>

namespace tarvel {

namespace {

std::optional<std::pair<std::string, Scratch>> copyOf(const ScratchMap& map, const std::string& uploadId) {
    for (const auto& [k, s] : map)
        if (s.upload == uploadId) return std::make_pair(k, s);
    return std::nullopt;
}

}  // namespace

bool DriveVolume::cancelUpload(const std::string& uploadId) {
    Lock l(mutex_);
    std::optional<Upload> row = store().upload(uploadId);
    if (!row || row->state == UploadState::done) return false;
    struct stat st{};
    const bool staged = row->localPath && ::stat(row->localPath->c_str(), &st) == 0;

    std::optional<std::string> first;
    bool marked = false;
    if (auto found = copyOf(scratch_, uploadId)) {
        first = found->first;
        cancellingKeys_.insert(*first);
        if (!staged && !found->second.dirty) {
            // The upload's content exists only in the copy: keep it wanted.
            Scratch copy = found->second;
            copy.dirty = true;
            try {
                saveSidecar(l, copy);
            } catch (...) {
                cancellingKeys_.erase(*first);
                throw;
            }
            scratch_.set(copy, *first);
            marked = true;
        }
    }
    auto done = [&] {
        if (first) cancellingKeys_.erase(*first);
    };
    bool cancelled = false;
    try {
        cancelled = unlocked(l, [&] { return setup_.uploads->cancelByUser(uploadId, {}); });
    } catch (...) {
        done();
        throw;
    }
    if (!cancelled) {
        if (marked) {
            if (auto n = ids_.find(*first); n != ids_.end()) scheduleCloseRetry(l, n->second);
        }
        done();
        return false;
    }
    std::optional<std::pair<std::string, Scratch>> now = copyOf(scratch_, uploadId);
    if (!now) {
        done();
        return true;
    }
    auto& [k2, c] = *now;
    if (c.dirty || c.staging || !staged) {
        std::optional<Upload> again;
        try {
            again = store().upload(uploadId);
        } catch (const std::exception&) {
        }
        if (again && again->targetDriveId == c.target) {
            if (again->baseVersion) c.base = again->baseVersion;
            if (again->baseHash) c.baseHash = again->baseHash;
        }
        c.upload = c.target ? latestPendingUpload(*c.target) : std::nullopt;
        c.dirty = true;
        scratch_.set(c, k2);
        try {
            saveSidecar(l, c);
        } catch (const std::exception&) {
        }
        if (!staged && !c.staging) {
            if (auto n = ids_.find(k2); n != ids_.end()) scheduleCloseRetry(l, n->second);
        }
    } else {
        scratch_.set(std::nullopt, k2);
        removeFileQuietly(c.url);
        removeSidecarQuietly(c);
        if (!c.target) cancelledNew_[k2] = Place{c.parent, c.name};
    }
    done();
    return true;
}

std::optional<std::string> DriveVolume::latestPendingUpload(const std::string& target) {
    try {
        std::vector<Upload> rows = store().pendingUploads();
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            if (it->targetDriveId == target) return it->id;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<std::string> DriveVolume::stopUploads(Lock& l, const std::string& key) {
    std::optional<std::string> landed;
    std::optional<std::string> last;
    for (;;) {
        const Scratch* copy = scratch_.find(key);
        if (!copy || !copy->upload || copy->upload == last) break;
        const std::string u = *copy->upload;
        last = u;
        unlocked(l, [&] {
            std::optional<Upload> row = store().upload(u);
            if (row && row->state == UploadState::done) {
                if (row->resultDriveId) landed = row->resultDriveId;
            } else {
                setup_.uploads->cancel(u);
            }
        });
    }
    return landed;
}

}  // namespace tarvel
