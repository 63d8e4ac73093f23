// The platform letting go of a node, and the retiring of scratch copies whose
// upload has landed (their content moves into the chunk cache when it still is the
// cloud's).
#include "DriveVolume/DriveVolume.h"

#include <sys/stat.h>

namespace tarvel {

void DriveVolume::released(uint64_t nodeId) {
    Lock l(mutex_);
    if (auto r = replacing_.find(nodeId); r != replacing_.end()) {
        r->second = false;
        return;
    }
    auto k = keys_.find(nodeId);
    if (k == keys_.end() || !unlinkedOpen_.count(k->second)) return;
    const std::string key = k->second;
    try {
        reviveUnlinked(l, key);
    } catch (const std::exception&) {
    }
    unlinkedOpen_.erase(key);
    if (const Scratch* s = scratch_.find(key)) {
        if (s->unlinked) {
            removeCopyFiles(l, key);
        } else if (s->dirty) {
            scheduleCloseRetry(l, nodeId);
        }
    }
    l.unlock();
    setup_.uploads->releaseOpen(key);
}

void DriveVolume::settle(Lock& l, const std::set<std::string>& keys) {
    std::vector<std::pair<std::string, Scratch>> candidates;
    std::vector<std::pair<std::string, Scratch>> written;
    std::vector<std::string> uploadIds;
    for (const std::string& k : keys) {
        const Scratch* s = scratch_.find(k);
        if (!s || s->unlinked || !s->upload || cancellingKeys_.count(k) || savingKeys_.count(k)) continue;
        if (s->dirty) {
            // Written again since: it stays, but once its first upload has landed it is
            // that cloud file's copy, or the landed item would show as a second file
            // under the same name with the older content. So too while the next save's
            // stage is in flight: that commit finds the copy under its new key.
            if (!s->target) {
                written.emplace_back(k, *s);
                uploadIds.push_back(*s->upload);
            }
            continue;
        }
        candidates.emplace_back(k, *s);
        uploadIds.push_back(*s->upload);
    }
    if (candidates.empty() && written.empty()) return;
    std::map<std::string, Upload> rows;
    try {
        rows = store().uploads(uploadIds);
    } catch (const std::exception&) {
        return;
    }
    for (const auto& [k, s] : written) {
        auto found = rows.find(*s.upload);
        if (found == rows.end() || found->second.state != UploadState::done || !found->second.resultDriveId) continue;
        const Upload& row = found->second;
        const std::string landed = rekeyScratch(l, k, *row.resultDriveId);
        if (const Scratch* now = scratch_.find(landed)) {
            Scratch copy = *now;
            copy.base = row.resultVersion;
            copy.baseHash = row.resultHash;
            scratch_.set(copy, landed);
            try {
                saveSidecar(l, copy);
            } catch (const std::exception&) {
            }
        }
    }
    for (const auto& [k, s] : candidates) {
        auto found = rows.find(*s.upload);
        std::optional<Upload> row;
        if (found != rows.end()) row = found->second;
        if (row && row->state != UploadState::done) continue;
        const bool inUse = removing_.count(k) || unlinkedOpen_.count(k);
        if (!s.target && row && row->resultDriveId) {
            rekey(l, k, *row->resultDriveId);
            applyScratchMeta(l, s, *row->resultDriveId);
        }
        if (row && row->resultDriveId && setup_.reader) {
            // A cloud may name the landed bytes as it named the ones before (same size,
            // same second): what was kept of that version is not these bytes.
            setup_.reader->discard(*row->resultDriveId, Item::contentVersion(row->resultHash, row->resultVersion));
        }
        if (!inUse) retireScratch(l, s, row);
        removeFileQuietly(s.url);
        removeSidecarQuietly(s);
        scratch_.set(std::nullopt, k);
    }
}

void DriveVolume::retireScratch(Lock& l, const Scratch& s, const std::optional<Upload>& row) {
    if (s.linkTarget || !setup_.reader) return;
    if (!row || row->state != UploadState::done || !row->resultDriveId) return;
    const std::string x = *row->resultDriveId;
    if (removing_.count(x) || unlinkedOpen_.count(x)) return;
    std::optional<Item> item;
    try {
        item = store().item(x);
        if (!item || item->isFolder || item->isLink() || isTrashed(l, *item) || store().inDeletedTree(x)) return;
    } catch (const std::exception&) {
        return;
    }
    const std::string version = item->contentVersion();
    if (version != Item::contentVersion(row->resultHash, row->resultVersion)) return;
    struct stat st{};
    if (::stat(s.url.c_str(), &st) != 0) return;
    const int64_t size = st.st_size;
    if (size != item->size || size > kRetireLimit) return;
    std::optional<std::filesystem::path> moved = setup_.reader->stash(s.url);
    if (!moved) return;
    std::shared_ptr<RangeReader> reader = setup_.reader;
    tasks_.post([reader, path = *moved, x, version, size](std::stop_token) {
        try {
            reader->adopt(path, x, version, size);
        } catch (const std::exception&) {
        }
    });
}

}  // namespace tarvel
