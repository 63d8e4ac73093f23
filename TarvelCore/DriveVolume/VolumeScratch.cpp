// Scratch copies on disk: durable sidecars, batched flushing, the start-up scan and
// the application's list of unsaved edits.
#include "DriveVolume/DriveVolume.h"
#include "DriveVolume/EngineCall.h"

#include "DriveVolume/ShownNames.h"
#include "Platform/FileOps.h"
#include "Platform/Locations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvel {

namespace fs = std::filesystem;

namespace {

// Scratch data files are named by an upper-case UUID and nothing else.
bool isDataFileName(const std::string& name) {
    if (name.size() != 36) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

// The name under which a data file that lost its sidecar is recovered.
constexpr const char* kOrphanName = "Unsaved edit";

// Sidecars are small; a larger file is not one of ours.
constexpr uintmax_t kMaxSidecarBytes = 1 << 20;

std::optional<Scratch> readSidecar(const fs::path& path) {
    std::error_code ec;
    uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxSidecarBytes) return std::nullopt;
    std::optional<std::string> bytes = FileOps::readAll(path);
    if (!bytes) return std::nullopt;
    return Scratch::fromSidecar(*bytes);
}

void syncPath(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void removeFileQuietly(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    std::error_code ec;
    fs::remove_all(path, ec);
}

void removeSidecarQuietly(const Scratch& copy) {
    removeFileQuietly(copy.sidecarURL());
    removeFileQuietly(copy.spareURL());
}

void DriveVolume::saveSidecar(Lock&, const Scratch& copy, bool renameDurable) {
    std::string bytes = copy.sidecarJSON();
    fs::path sidecar = copy.sidecarURL();
    // Synced before the rename, and the folder after it: an edit that lives only in
    // a scratch copy must survive a crash right after the call returns.
    if (!FileOps::rewriteWithSpare(sidecar, copy.spareURL(), bytes, true)) {
        int err = errno;
        std::error_code ec;
        if (fs::is_directory(setup_.scratchDir, ec))
            throw fs::filesystem_error("cannot write sidecar", sidecar, std::error_code(err, std::generic_category()));
        createPrivateDirectories(setup_.scratchDir);
        if (!FileOps::rewriteWithSpare(sidecar, copy.spareURL(), bytes, true))
            throw fs::filesystem_error("cannot write sidecar", sidecar, std::error_code(errno, std::generic_category()));
    }
    if (renameDurable) syncPath(setup_.scratchDir);
}

void DriveVolume::saveSidecarLater(Lock& l, const Scratch& copy) {
    const std::string bytes = copy.sidecarJSON();
    const fs::path sidecar = copy.sidecarURL();
    if (!FileOps::rewriteWithSpare(sidecar, copy.spareURL(), bytes, false)) {
        saveSidecar(l, copy);  // no folder: the careful way makes it, or says why not
        return;
    }
    noteUnsynced(l, sidecar);
}

void DriveVolume::saveSidecarStaged(Lock& l, const Scratch& copy) {
    if (!FileOps::rewriteWithSpare(copy.sidecarURL(), copy.spareURL(), copy.sidecarJSON(), false)) {
        saveSidecar(l, copy, false);  // no folder: the careful way makes it, or says why not
        return;
    }
    unsynced_.erase(copy.sidecarURL());
    unsynced_.erase(copy.url);
}

void DriveVolume::createSidecar(Lock& l, const Scratch& copy) {
    const std::string bytes = copy.sidecarJSON();
    const fs::path sidecar = copy.sidecarURL();
    // Flushed with the data file it describes, which is flushed in batches too: a
    // flush of the sidecar alone would keep nothing a power cut could not still take.
    if (FileOps::writeNew(sidecar, bytes)) {
        noteUnsynced(l, sidecar);
        return;
    }
    saveSidecar(l, copy);  // no folder, or taken after all: the careful way makes it
}

void DriveVolume::noteUnsynced(Lock& l, const fs::path& file) {
    unsynced_.insert(file);
    if (unsynced_.size() >= kFlushBatch) {
        unlocked(l, [&] { syncToDisk(); });
        return;
    }
    if (!flusherRunning_) {
        flusherRunning_ = true;
        if (!tasks_.start([this](std::stop_token stop) { runFlusher(stop); })) flusherRunning_ = false;
    }
}

void DriveVolume::runFlusher(std::stop_token stop) {
    for (;;) {
        bool slept = clock().sleepFor(setup_.flushInterval, stop);
        {
            Lock l(mutex_);
            if (unsynced_.empty() || !slept) {
                flusherRunning_ = false;
                return;
            }
        }
        syncToDisk();
    }
}

void DriveVolume::syncToDisk() {
    std::set<fs::path> taken;
    {
        Lock l(mutex_);
        taken.swap(unsynced_);
    }
    // fsync runs outside the lock: it may take long on a busy disk.
    for (const fs::path& p : taken) syncPath(p);
    syncPath(setup_.scratchDir);
}

void DriveVolume::syncFile(uint64_t nodeId) {
    uint64_t seen = 0;
    {
        Lock l(mutex_);
        SyncWatch& w = syncWatches_[nodeId];
        ++w.waiting;
        seen = w.changes;
    }
    syncToDisk();
    Lock l(mutex_);
    auto w = syncWatches_.find(nodeId);
    const bool unchanged = w->second.changes == seen;
    if (--w->second.waiting == 0) syncWatches_.erase(w);
    if (!unchanged) return;  // written meanwhile: what is durable is not the file as it is
    try {
        const std::string k = key(l, nodeId);
        const Scratch* s = scratch_.find(k);
        if (!s || !s->dirty || s->synced || s->staging || s->target || s->upload || s->unlinked || s->linkTarget)
            return;
        Scratch copy = *s;
        copy.synced = true;
        saveSidecar(l, copy);
        scratch_.set(copy, k);
    } catch (const std::exception&) {
        // The bytes are durable; without the mark a crash only names the copy as
        // recovered.
    }
}

DriveVolume::Leftovers DriveVolume::loadLeftovers(const fs::path& scratchDir, const MetadataStore& store) {
    Leftovers out;
    std::error_code ec;
    fs::directory_iterator it(scratchDir, ec), end;
    if (ec) return out;
    std::set<std::string> names;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        names.insert(it->path().filename().string());
    }
    for (const std::string& name : names) {
        fs::path path = scratchDir / name;
        std::string ext = fs::path(name).extension().string();
        if (ext == Scratch::spareExtension) {
            removeFileQuietly(path);  // a sidecar's old contents, or nothing yet
            continue;
        }
        if (ext == ".tde1") {
            fs::remove(path, ec);
            continue;
        }
        if (ext != ".json") {
            // A data file whose sidecar is missing or unreadable still holds an edit:
            // report it as a recovered copy instead of leaving it unseen forever.
            if (!isDataFileName(name)) continue;
            fs::path sidecar = path;
            sidecar += ".json";
            if (names.count(name + ".json") && readSidecar(sidecar)) continue;
            struct stat st{};
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (st.st_size == 0) {
                if (!names.count(name + ".json")) removeFileQuietly(path);  // nothing to lose
                continue;
            }
            Scratch orphan;
            orphan.url = path;
            orphan.name = kOrphanName;
            orphan.dirty = true;
            orphan.orphan = true;
            out.dirty.push_back(std::move(orphan));
            continue;
        }
        std::optional<Scratch> s = readSidecar(path);
        if (!s) {
            // Cut short by a crash while a new copy was made, before its data file:
            // nothing to keep.
            fs::path data = path;
            data.replace_extension();
            if (!fs::exists(data, ec) && !ec) fs::remove(path, ec);
            continue;
        }
        s->url = path;
        s->url.replace_extension();
        if (!fs::exists(s->url, ec)) {
            fs::remove(path, ec);
            continue;
        }
        if (s->unlinked) {
            removeFileQuietly(s->url);
            removeFileQuietly(path);
            continue;
        }
        if (s->dirty) {
            out.dirty.push_back(std::move(*s));
            continue;
        }
        if (!s->upload) {
            removeFileQuietly(s->url);
            removeFileQuietly(path);
            continue;
        }
        std::optional<Upload> row;
        try {
            row = store.upload(*s->upload);
        } catch (const std::exception&) {
        }
        if (!row || (row->state == UploadState::done && s->target)) {
            if (row && row->resultDriveId)
                out.landed.emplace_back(*row->resultDriveId, Item::contentVersion(row->resultHash, row->resultVersion));
            removeFileQuietly(s->url);
            removeFileQuietly(path);
            continue;
        }
        out.live.push_back(std::move(*s));
    }
    return out;
}

std::vector<std::string> DriveVolume::unsavedEdits(const fs::path& scratchDir) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(scratchDir, ec), end;
    if (ec) return out;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (path.extension() != ".json") {
            // A non-empty data file without a readable sidecar is an edit start-up
            // recovery will stage; it counts as unsaved until then.
            if (!isDataFileName(path.filename().string())) continue;
            fs::path sidecar = path;
            sidecar += ".json";
            struct stat st{};
            if (!readSidecar(sidecar) && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
                out.push_back(kOrphanName);
            continue;
        }
        std::optional<Scratch> s = readSidecar(path);
        if (s && s->dirty && !s->unlinked) out.push_back(ShownNames::displayName(s->name));
    }
    return out;
}

}  // namespace tarvel
