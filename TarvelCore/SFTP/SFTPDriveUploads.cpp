// Uploads: a hidden staging file next to the target, written chunk by chunk and moved
// onto its name after the last byte; a replaced file is set aside first (an SFTP
// RENAME never replaces), and every placing step can be resumed or undone from what
// the server holds.
#include "SFTP/SFTPDrive.h"

#include "Platform/Cancelled.h"
#include "Platform/DateText.h"
#include "Platform/HttpSession.h"
#include "Platform/KeptThreads.h"
#include "SFTP/SFTPDrivePaths.h"
#include "SFTP/SFTPIdentity.h"
#include "SFTP/SFTPTransfers.h"
#include "SFTP/SFTPTranslate.h"
#include "Store/MetadataStore.h"
#include "Store/NameFitting.h"

#include <limits>
#include <utility>

namespace tarvel {

namespace {

constexpr uint64_t kFourGiB = 4'294'967'296ULL;
// 32 MiB: the offsets at which an interrupted upload resumes are multiples of this.
constexpr int64_t kStatusStep = 33'554'432;
constexpr int64_t kCompareWindow = 1'048'576;

bool propertyIs(const DriveMetadata& m, const char* key) {
    if (!m.appProperties) return false;
    auto it = m.appProperties->find(key);
    return it != m.appProperties->end() && it->second == "1";
}

bool isKind(const DriveError& e, DriveError::Kind kind) { return e.kind() == kind; }
bool isPlainFailure(const DriveError& e) { return e.kind() == DriveError::Kind::http && e.status() == 400 && e.reason() == "sftp"; }
// Kind, status and reason are the same as for other plain failures, so only the message text tells
// this one apart. The placing code takes it as a refused file name.
bool isBadMessage(const DriveError& e) { return isPlainFailure(e) && e.message() == "Bad message"; }

// A target that disappears while a replacement is being placed is reported as a lost connection,
// not as a missing file.
TransportError lost() { return TransportError(TransportError::Kind::connectionLost, "the file changed during the upload"); }

int64_t sizeOf(const SFTPAttributes& a) {
    const uint64_t s = a.size.value_or(0);
    return s > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                          : static_cast<int64_t>(s);
}

// The whole seconds SFTP keeps of the time the metadata gives the file; none when
// it gives none or one the protocol's 32-bit field cannot hold.
std::optional<int64_t> modifiedSeconds(const DriveMetadata& m) {
    if (!m.modifiedTime) return std::nullopt;
    std::optional<DateText::Reading> r = DateText::parse(*m.modifiedTime, "T");
    if (!r) return std::nullopt;
    const int64_t seconds = r->seconds.time_since_epoch().count();
    if (seconds < 0 || seconds > int64_t(std::numeric_limits<uint32_t>::max())) return std::nullopt;
    return seconds;
}

// The stored name a new upload gets from its metadata.
std::string newStoredName(const DriveMetadata& m) {
    // The key file has one fixed name: neither the name in the metadata nor the endings below
    // apply to it.
    if (propertyIs(m, "tdMeta")) return std::string(SFTPIdentity::metaName);
    std::string name = m.name.value_or("untitled");
    if (propertyIs(m, "tdLink")) name += ".tdlink";
    if (propertyIs(m, "tdEnc")) name += ".tdenc";
    return name;
}

}  // namespace

// A URL that fails the check gives the same error as a staging file that has vanished, so callers
// have one case to handle.
SFTPUploadSession SFTPDrive::decodeSession(const std::string& url) {
    SFTPUploadSession s = SFTPUploadSession::fromURL(url);
    // The URL comes back from the database: a part that is not one of our staging
    // names would let a discard remove any file of the folder.
    if (!SFTPIdentity::isStagingName(s.part, 8, SFTPIdentity::uploadSuffix) || !SFTPDrivePaths::isSafeName(s.name))
        throw DriveError(DriveError::Kind::uploadSessionExpired);
    return s;
}

std::string SFTPDrive::stagingPath(const SFTPUploadSession& s, std::stop_token stop) {
    try {
        return SFTPDrivePaths::join(path(s.parent, stop), s.part);
    } catch (const DriveError& e) {
        if (isKind(e, DriveError::Kind::notFound)) throw DriveError(DriveError::Kind::uploadSessionExpired);
        throw;
    }
}

// Tries the plain name first, then " (1)", " (2)" and so on until one is neither in `taken` nor on
// the server. The answer is not a reservation: another client can take the name before the
// caller's move, which must be ready to be refused.
std::string SFTPDrive::freeName(const std::string& folderPath, const std::string& name, std::stop_token stop,
                                const std::set<std::string>& taken) {
    if (!taken.count(name) && !exists(SFTPDrivePaths::join(folderPath, name), stop)) return name;
    for (int n = 1;; ++n) {
        std::string candidate = NameFitting::fit(name, " (" + std::to_string(n) + ")");
        if (!taken.count(candidate) && !exists(SFTPDrivePaths::join(folderPath, candidate), stop)) return candidate;
    }
}

// Makes an empty staging file and returns a URL that carries all that the later calls need:
// parent, final name, target, base version and time. The size and type arguments are not used.
// When an existing file is replaced, its own parent and stored name are used rather than those of
// the metadata.
std::string SFTPDrive::startResumableUpload(const DriveMetadata& metadata, int64_t, const std::string&,
                                            const std::optional<std::string>& overwriting, std::stop_token stop) {
    const bool encrypted = propertyIs(metadata, "tdEnc");
    SFTPUploadSession s;
    std::optional<SFTPAttributes> attributes;
    if (overwriting) {
        DriveFile current = get(*overwriting, stop);
        // An early check that spares a useless transfer. finishUpload checks the base again,
        // because the file may change while the chunks are under way.
        if (metadata.baseVersion && current.version != metadata.baseVersion)
            throw DriveError(DriveError::Kind::changedSinceBase);
        std::optional<Node> n = node(*overwriting);
        if (!n) throw DriveError(DriveError::Kind::notFound);
        std::string newName = n->name;
        // A plain file that becomes encrypted changes its name: "a.txt" is replaced by
        // "a.txt.tdenc". The session then has rename set and keeps "a.txt" in `from`, so that
        // restoreAside can still find the old place.
        if (encrypted && !newName.ends_with(".tdenc")) newName = metadata.name.value_or(n->name) + ".tdenc";
        s.parent = n->parent;
        s.name = newName;
        s.target = overwriting;
        s.rename = newName != n->name;
        s.base = metadata.baseVersion;
        if (s.rename) s.from = n->name;
        SFTPAttributes replaced = statStep(path(*overwriting, stop), true, stop);
        if (replaced.permissions) {
            attributes.emplace();
            // Keeps the special bits, the owner's execute bit and all group and other bits, then
            // forces read and write for the owner. A file at 0444 gets a staging file at 0644,
            // because each chunk may have to open it for writing again.
            attributes->permissions = (*replaced.permissions & 07177) | 0600;
        }
    } else {
        s.parent = metadata.parents && !metadata.parents->empty() ? metadata.parents->front() : root(stop);
        s.name = newStoredName(metadata);
        // Set only for a new encrypted file that is not the key file. queryUploadStatus relies on
        // it to decide whether a file found under the final name may count as this upload.
        s.fresh = encrypted && !propertyIs(metadata, "tdMeta");
    }
    if (!SFTPDrivePaths::isSafeName(s.name)) throw SFTPIdentity::badName();
    s.mtime = modifiedSeconds(metadata);
    s.part = SFTPIdentity::stagingName();
    const std::string staging = stagingPath(s, stop);
    // Noted before the file exists: a crash in between leaves a note without a file, which
    // removeLeftovers copes with, rather than a file nobody knows of.
    notePart(staging);
    try {
        // Not cut short by a cancel: a create still under way when its caller left would
        // leave a staging file that no session names and nothing ever removes.
        if (stop.stop_requested()) throw Cancelled();
        const SFTPAttributes made = attributes.value_or(SFTPAttributes{});
        runner_.withClient<void>(
            true,
            [staging, made](SFTPClient& c) { c.close(c.open(staging, SFTPWire::WRITE_ | SFTPWire::CREAT, made)); },
            {});
        if (stop.stop_requested()) {
            try {
                runner_.withClient<void>(false, [staging](SFTPClient& c) { c.remove(staging); }, {});
                // Reached only when the removal worked; otherwise the note stays, so that a later
                // run can remove the file.
                forgetPart(staging);
            } catch (...) {
            }
            throw Cancelled();
        }
    } catch (const DriveError& e) {
        if (isPlainFailure(e)) throw SFTPIdentity::refusedCreate();
        if (e.kind() == DriveError::Kind::http && e.status() == 403) throw SFTPIdentity::readOnly();
        throw;
    }
    try {
        SFTPAttributes a = statStep(staging, true, stop);
        if (a.mtime) {
            const double now = std::chrono::duration<double>(clock_.now().time_since_epoch()).count();
            std::lock_guard lock(mutex_);
            // The staging file has just been made, so its time is the server's present. A server
            // time of 1000 against a local 940 gives a skew of +60 seconds.
            skew_ = static_cast<double>(*a.mtime) - now;
        }
    } catch (...) {
        // Without a measurement abandoned staging files are only hidden, never removed.
    }
    return s.url();
}

// The pass moves into the task and holds its client, so the connection object lives until the
// close is done and the caller does not wait for it.
void SFTPDrive::closeInBackground(Pass pass) {
    KeptThreads::shared().run([pass = std::move(pass)] {
        try {
            pass.client->close(pass.handle);
        } catch (...) {
        }
    });
}

// Writes one chunk and answers with the offset it expects next, or with the finished file after
// the last byte. An empty chunk before the end writes nothing and returns its own offset; with a
// total of 0 it goes straight to finishUpload, which is how an empty file is stored.
UploadStatus SFTPDrive::uploadChunk(const std::string& url, const std::string& data, int64_t offset, int64_t total,
                                    std::stop_token stop) {
    if (offset < 0) throw std::invalid_argument("negative upload offset");
    const SFTPUploadSession s = decodeSession(url);
    const std::string staging = stagingPath(s, stop);
    const int64_t count = static_cast<int64_t>(data.size());
    // Compared by subtraction so that the test itself cannot overflow; every offset + count below
    // depends on it.
    if (count > std::numeric_limits<int64_t>::max() - offset) throw std::invalid_argument("upload offset overflow");
    if (count == 0) {
        if (offset < total) return UploadStatus::incomplete(offset);
    } else {
        std::optional<Pass> pass;
        bool onePass;
        {
            std::lock_guard lock(mutex_);
            if (auto it = passes_.find(s.part); it != passes_.end()) {
                // The open handle is taken out of the map under the lock, so no second call can
                // write through it at the same time.
                pass = std::move(it->second);
                passes_.erase(it);
            }
            onePass = onePass_;
        }
        const bool isLast = offset + count >= total;
        auto slots = runner_.writeSlots();
        // The step may outlive this call (a time-out or a cancel resumes the caller at
        // once): it holds its own copies of the small values and reaches the chunk's
        // bytes and the passes on this stack only through `lent`.
        auto lent = std::make_shared<SFTPLent>();
        std::optional<Pass> kept;  // the staging file the step left open for the next chunk
        std::exception_ptr failure;
        {
            // This scope ends the loan before `pass` and `kept` are read below, so a step still
            // running by then no longer reaches them.
            EndLent end(lent);
            try {
                runner_.withClient<void>(
                    true,
                    [lent, bytes = std::string_view(data), given = &pass, keep = &kept, staging, offset, count, isLast,
                     onePass, slots](SFTPClient& c) {
                        // The exchange leaves the caller's `pass` empty, which shows that the step
                        // took it. A plain move would leave the optional set, and the handle would
                        // be closed a second time.
                        std::optional<Pass> mine = lent->use([&] { return std::exchange(*given, std::nullopt); });
                        std::string handle;
                        // An open handle is used again only on the connection that opened it and
                        // only when this chunk begins exactly where the last one ended.
                        if (mine && mine->channel == &c && mine->next == offset) {
                            handle = mine->handle;
                        } else {
                            if (mine && onePass) {
                                try {
                                    mine->client->close(mine->handle);
                                } catch (...) {
                                }
                            }
                            mine.reset();
                            if (onePass) {
                                // In this mode the file is written through a single handle from
                                // the first byte to the last. Without that handle there is no way
                                // to go on in the middle, so the upload has to begin again at 0.
                                if (offset != 0) throw SFTPFromTheTop();
                                handle = c.open(staging, SFTPWire::WRITE_ | SFTPWire::CREAT | SFTPWire::TRUNC);
                            } else {
                                try {
                                    // Never CREAT: a staging file that vanished is not made again.
                                    handle = c.open(staging, SFTPWire::WRITE_);
                                } catch (const SFTPStatusError& e) {
                                    // The server cannot open an existing file for writing without
                                    // emptying it, so the drive changes over to the one-pass mode.
                                    if (e.code() == SFTPWire::OP_UNSUPPORTED) throw SFTPFromTheTop();
                                    throw;
                                }
                            }
                        }
                        auto closeQuietly = [&] {
                            try {
                                c.close(handle);
                            } catch (...) {
                            }
                        };
                        try {
                            SFTPTransfers::writeAll(c, handle, bytes, static_cast<uint64_t>(offset), slots, lent);
                        } catch (...) {
                            closeQuietly();
                            throw;
                        }
                        if (!isLast) {
                            // The server's disk takes this chunk while the next one
                            // arrives, not all of the file at the final fsync.
                            c.flushBehind(staging);
                            if (onePass) {
                                try {
                                    // Hands the open handle to the caller for the next chunk. If
                                    // the hand-over fails, no one else owns the handle and it is
                                    // closed here.
                                    lent->use([&] { *keep = Pass{handle, &c, c.shared_from_this(), offset + count}; });
                                } catch (...) {
                                    closeQuietly();
                                    throw;
                                }
                            } else {
                                c.close(handle);
                            }
                            return;
                        }
                        try {
                            c.fsync(handle);
                        } catch (const SFTPStatusError& e) {
                            // A server that refuses or does not know fsync still has the data, so
                            // the upload goes on. Any other status counts as a failed write.
                            if (e.code() != SFTPWire::PERMISSION_DENIED && e.code() != SFTPWire::OP_UNSUPPORTED) {
                                closeQuietly();
                                throw;
                            }
                        }
                        // Not the quiet close: some servers report a failed write only at this
                        // point, and the file must not be placed after that.
                        c.close(handle);
                    },
                    stop);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // A pass the step never took, or one left open by a step whose call failed
        // meanwhile or whose upload was discarded, is closed; the next chunk opens anew.
        if (pass) closeInBackground(std::move(*pass));
        if (kept) {
            std::unique_lock lock(mutex_);
            if (failure || discarded_.count(s.part)) {
                lock.unlock();
                closeInBackground(std::move(*kept));
            } else {
                passes_[s.part] = std::move(*kept);
            }
        }
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const SFTPFromTheTop&) {
            {
                std::lock_guard lock(mutex_);
                // Stays set for the drive, so later uploads begin in one-pass mode and do not run
                // into the same refusal.
                onePass_ = true;
            }
            // The first chunk is still at hand and is simply written again. A later one cannot be,
            // so the answer 0 asks the caller to send the file from its beginning.
            if (offset == 0) return uploadChunk(url, data, offset, total, stop);
            return UploadStatus::incomplete(0);
        } catch (const DriveError& e) {
            if (isKind(e, DriveError::Kind::notFound)) throw DriveError(DriveError::Kind::uploadSessionExpired);
            if (!isPlainFailure(e)) throw;
            // The chunk that would bring the file to 2^32 bytes was refused, which is what a disk
            // such as FAT32 does with its size limit. An example is a chunk of 8 MiB at
            // 4,290,772,992, 4 MiB below the limit.
            if (static_cast<uint64_t>(offset) < kFourGiB && static_cast<uint64_t>(offset + count) >= kFourGiB)
                throw SFTPIdentity::fileTooLarge();
            throw writeFailure(e, staging, count, stop);
        }
        if (offset + count < total) return UploadStatus::incomplete(offset + count);
    }
    // Placing gets an empty token, so a cancel that arrives after the last byte does not stop it
    // between two renames.
    return UploadStatus::complete(finishUpload(s, std::max<int64_t>(total, 0), {}));
}

// A refused write is "the disk is full" only when the server's free space says so;
// anything else is a passing I/O failure for the engine to retry with its back-off,
// not a pause of every upload of the cloud.
DriveError SFTPDrive::writeFailure(const DriveError& error, const std::string& staging, int64_t count,
                                   std::stop_token stop) {
    try {
        const std::string folder = SFTPDrivePaths::folderOf(staging);
        SFTPSpace space = runner_.withClient<SFTPSpace>(true, [folder](SFTPClient& c) { return c.statvfs(folder); }, stop);
        const uint64_t unit = space.fragmentSize ? space.fragmentSize : space.blockSize;
        const uint64_t available =
            unit != 0 && space.blocksAvailable > std::numeric_limits<uint64_t>::max() / unit
                ? std::numeric_limits<uint64_t>::max()
                : space.blocksAvailable * unit;
        // Measured against this chunk, not the rest of the file: 3 MiB free for a chunk of 4 MiB
        // counts as full, while 5 MiB free does not, however much is still to come.
        if (available < static_cast<uint64_t>(count)) return DriveError(DriveError::Kind::quotaExceeded);
    } catch (...) {
        // Free space unknown: not evidence of a full disk.
    }
    return DriveError::http(500, "sftpWriteFailed", error.message());
}

// Gives the staging file its time, then places it. A new file moves to a free name. A replacement
// moves the old file aside, moves the staging file onto the final name and only then removes the
// old copy, so at every point the old or the new content is whole on the server.
DriveFile SFTPDrive::finishUpload(const SFTPUploadSession& s, int64_t total, std::stop_token stop) {
    const std::string staging = stagingPath(s, stop);
    if (s.mtime) {
        // The file keeps the time it was written, not the time its upload ended; a
        // server that refuses to set times still gets the content.
        try {
            SFTPAttributes times;
            // SFTP sends both times as a pair, so the access time has to be given along with the
            // modification time.
            times.atime = times.mtime = static_cast<uint32_t>(*s.mtime);
            runner_.withClient<void>(true, [staging, times](SFTPClient& c) { c.setstat(staging, times); }, stop);
        } catch (const DriveError& e) {
            if (isKind(e, DriveError::Kind::notFound) || !isPlainFailure(e)) throw;
        }
    }
    std::optional<std::string> targetPath;
    std::optional<Node> n;
    std::unique_lock<std::recursive_mutex> place;
    if (s.target) {
        // Held from the lookup of the path to the end, so that no rename or move to the trash by
        // this drive changes the path between the steps.
        place = placing();
        try {
            targetPath = path(*s.target, stop);
        } catch (...) {
            // A target that can no longer be found does not fail the upload: the content is then
            // stored as a new file in the session's parent folder.
            targetPath.reset();
        }
        if (targetPath) n = node(*s.target);
    }
    if (!s.target || !targetPath || !n) {
        const std::string folderPath = path(s.parent, stop);
        std::string chosen;
        try {
            chosen = freeName(folderPath, s.name, stop);
            runner_.move(staging, SFTPDrivePaths::join(folderPath, chosen), total, false, stop);
            forgetPart(staging);
        } catch (const DriveError& e) {
            // The server will not accept this name, and the next try would use it again, so the
            // staging file is removed and the upload ends here.
            if (!isBadMessage(e)) throw;
            try {
                runner_.withClient<void>(false, [staging](SFTPClient& c) { c.remove(staging); }, stop);
                forgetPart(staging);
            } catch (...) {
            }
            throw SFTPIdentity::badName();
        }
        return get(id(s.parent, chosen), stop);
    }

    const std::string folder = SFTPDrivePaths::folderOf(*targetPath);
    const std::string aside = SFTPDrivePaths::join(folder, SFTPIdentity::asideName(*s.target));
    const std::string final = s.rename ? SFTPDrivePaths::join(folder, s.name) : *targetPath;
    auto notFoundIsLost = [&](auto&& step) {
        try {
            return step();
        } catch (const DriveError& e) {
            if (isKind(e, DriveError::Kind::notFound)) throw lost();
            throw;
        }
    };
    // Three cases: the target is there and has to be set aside; it is gone but its copy is aside,
    // because an earlier try stopped in between, and placing goes on from there; or both are gone
    // and nothing is left to replace.
    if (exists(*targetPath, stop)) {
        try {
            // An old copy would block the rename, which does not replace. It may go only because
            // the target was just seen in its place.
            runner_.withClient<void>(false, [aside](SFTPClient& c) { c.remove(aside); }, stop);
        } catch (const DriveError& e) {
            if (!isKind(e, DriveError::Kind::notFound)) throw;
        }
        std::optional<SFTPAttributes> before;
        if (s.base) {
            before = notFoundIsLost([&] { return statStep(*targetPath, true, stop); });
            if (SFTPIdentity::signature(*before) != *s.base) throw DriveError(DriveError::Kind::changedSinceBase);
        }
        notFoundIsLost([&] {
            runner_.move(*targetPath, aside, before ? sizeOf(*before) : 0, !before, stop);
            return 0;
        });
        placeStep("set aside");
        if (s.base) {
            // Checks the base once more on the moved file, since an edit may have landed between
            // the first check and the rename. In one-pass mode a different signature with an
            // unchanged size is accepted.
            SFTPAttributes after = notFoundIsLost([&] { return statStep(aside, true, stop); });
            bool onePass;
            {
                std::lock_guard lock(mutex_);
                onePass = onePass_;
            }
            if (SFTPIdentity::signature(after) != *s.base && !(onePass && after.size == before->size)) {
                notFoundIsLost([&] {
                    // The changed file goes back under its own name before the conflict is
                    // reported.
                    runner_.move(aside, *targetPath, 0, true, stop);
                    return 0;
                });
                throw DriveError(DriveError::Kind::changedSinceBase);
            }
        }
    } else if (!exists(aside, stop)) {
        throw lost();
    }
    try {
        runner_.move(staging, final, total, false, stop);
    } catch (...) {
        std::exception_ptr failure = std::current_exception();
        try {
            throw;
        } catch (const DriveError& e) {
            if (isBadMessage(e)) failure = std::make_exception_ptr(SFTPIdentity::badName());
        } catch (...) {
        }
        // After a network error it is unknown whether the rename took place. Nothing is moved back
        // here; queryUploadStatus sorts it out from what the server then holds.
        if (isNetworkError(failure)) std::rethrow_exception(failure);
        try {
            // The new file was refused, so the old one returns to its name. If this fails too, the
            // first error is still the one reported, except that a missing copy means the file is
            // lost.
            runner_.move(aside, *targetPath, 0, true, stop);
        } catch (const DriveError& e) {
            if (isKind(e, DriveError::Kind::notFound)) throw lost();
        } catch (...) {
        }
        std::rethrow_exception(failure);
    }
    forgetPart(staging);
    try {
        // Only now may the old copy go: until the staging file was in place it was the sole copy
        // under this folder's names.
        runner_.withClient<void>(true, [aside](SFTPClient& c) { c.remove(aside); }, stop);
    } catch (...) {
        // A copy left behind goes with the next replacement of the same file.
    }
    if (s.rename) {
        std::lock_guard lock(mutex_);
        if (auto it = nodes_.find(*s.target); it != nodes_.end()) remember(*s.target, it->second.parent, s.name);
    }
    return get(*s.target, stop);
}

// Moves the old copy back when its name is vacant, and does nothing otherwise, so it can be called
// repeatedly.
void SFTPDrive::restoreAside(const SFTPUploadSession& s, std::stop_token stop) {
    if (!s.target) return;
    auto place = placing();
    std::string targetPath;
    try {
        targetPath = path(*s.target, stop);
    } catch (...) {
        // Without a known path the old place is rebuilt from the session: the parent folder plus
        // `from` for a renaming upload, or plus `name`. A renaming session that lacks `from` does
        // not tell the old name, so nothing is touched.
        if (s.rename && !s.from) return;
        targetPath = SFTPDrivePaths::join(path(s.parent, stop), s.rename ? *s.from : s.name);
    }
    if (exists(targetPath, stop)) return;
    const std::string aside =
        SFTPDrivePaths::join(SFTPDrivePaths::folderOf(targetPath), SFTPIdentity::asideName(*s.target));
    if (exists(aside, stop)) runner_.move(aside, targetPath, 0, true, stop);
}

// Uses the staging file as the sign of how far placing got. While it exists the new content is not
// in place, and the old copy goes back. Once it is gone, a renaming upload may have finished under
// its new name, which makes the old copy obsolete.
void SFTPDrive::putBack(const std::string& url, std::stop_token stop) {
    const SFTPUploadSession s = decodeSession(url);
    auto place = placing();
    const std::string staging = stagingPath(s, stop);
    if (exists(staging, stop)) return restoreAside(s, stop);
    if (!s.rename || !s.target) return;
    std::string folder;
    try {
        folder = SFTPDrivePaths::folderOf(path(*s.target, stop));
    } catch (...) {
        folder = path(s.parent, stop);
    }
    // Without a file under the new name the copy set aside may be the last one, so it stays.
    if (!exists(SFTPDrivePaths::join(folder, s.name), stop)) return;
    const std::string aside = SFTPDrivePaths::join(folder, SFTPIdentity::asideName(*s.target));
    try {
        runner_.withClient<void>(false, [aside](SFTPClient& c) { c.remove(aside); }, stop);
    } catch (const DriveError& e) {
        if (!isKind(e, DriveError::Kind::notFound)) throw;
    }
}

void SFTPDrive::discard(const std::string& url, std::stop_token stop) {
    const SFTPUploadSession s = decodeSession(url);
    std::optional<Pass> pass;
    {
        std::lock_guard lock(mutex_);
        // Marked in the same locked step that takes the pass: a chunk still being written then
        // sees the mark when it ends and closes its handle instead of storing it.
        discarded_.insert(s.part);
        if (auto it = passes_.find(s.part); it != passes_.end()) {
            pass = std::move(it->second);
            passes_.erase(it);
        }
    }
    if (pass) {
        try {
            pass->client->close(pass->handle);
        } catch (...) {
        }
    }
    std::string staging;
    try {
        staging = stagingPath(s, stop);
    } catch (...) {
        return;  // nothing left to remove
    }
    // Has to come before the removal, because a staging file that still exists is the sign that
    // the old file may be set aside.
    if (exists(staging, stop)) restoreAside(s, stop);
    try {
        runner_.withClient<void>(false, [staging](SFTPClient& c) { c.remove(staging); }, stop);
    } catch (const DriveError& e) {
        if (!isKind(e, DriveError::Kind::notFound)) throw;
    }
    forgetPart(staging);
}

void SFTPDrive::notePart(const std::string& staging) {
    if (!store_) return;
    {
        std::lock_guard lock(mutex_);
        // Entered in memory before the store, so removeLeftovers never meets a stored note of this
        // run without its mark.
        madeHere_.insert(staging);
    }
    store_->noteServerPart(staging);
}

void SFTPDrive::forgetPart(const std::string& staging) {
    if (!store_) return;
    {
        std::lock_guard lock(mutex_);
        madeHere_.erase(staging);
    }
    try {
        store_->forgetServerPart(staging);
    } catch (...) {
        // The note outlives the file: the next start finds nothing to remove.
    }
}

// Removes staging files that no stored session names and that this run did not make. The notes in
// the store are the list to go by; the folders themselves are not searched.
int SFTPDrive::removeLeftovers(std::stop_token stop) {
    if (!store_) return 0;
    const std::vector<std::string> parts = store_->serverParts();
    if (parts.empty()) return 0;
    // An upload that names its staging file resumes from it, or discards it itself.
    std::set<std::string> owned;
    for (const std::string& url : store_->sessionURLs()) {
        try {
            owned.insert(decodeSession(url).part);
        } catch (...) {
        }
    }
    int removed = 0;
    for (const std::string& staging : parts) {
        {
            std::lock_guard lock(mutex_);
            // An upload just begun has its note before its session URL is returned to the caller,
            // so it would look ownerless here.
            if (madeHere_.count(staging)) continue;
        }
        // For a path without a slash rfind gives npos, and npos + 1 wraps to 0, which yields the
        // whole text.
        const std::string name = staging.substr(staging.rfind('/') + 1);
        if (owned.count(name)) continue;
        // Only the staging form: a note of anything else is not the drive's to act on.
        if (SFTPIdentity::isStagingName(name, 8, SFTPIdentity::uploadSuffix)) {
            try {
                runner_.withClient<void>(false, [staging](SFTPClient& c) { c.remove(staging); }, stop);
                ++removed;
            } catch (const DriveError& e) {
                // A file already gone is not counted but its note is still dropped. Any other
                // error ends the run and keeps the note for the next one.
                if (!isKind(e, DriveError::Kind::notFound)) throw;
            }
        }
        store_->forgetServerPart(staging);
    }
    if (removed > 0) sftpLog().info("sftp: removed {} staging files an earlier run left", removed);
    return removed;
}

// Answers from the server's state alone. A staging file means the upload is incomplete, and its
// size gives the offset. Without one the upload either finished, with the reply lost, or has
// expired.
UploadStatus SFTPDrive::queryUploadStatus(const std::string& url, int64_t total, std::stop_token stop) {
    const SFTPUploadSession s = decodeSession(url);
    std::unique_lock<std::recursive_mutex> place;
    if (s.target) place = placing();
    const std::string staging = stagingPath(s, stop);
    try {
        SFTPAttributes a = statStep(staging, true, stop);
        // The new content is not in place yet, so the old file returns to its name while the
        // remaining chunks are sent.
        restoreAside(s, stop);
        // A size of 100,000,000 gives 99,999,999 / 33,554,432 = 2 steps and resumes at 67,108,864.
        // Exactly 33,554,432 resumes at 0, because the subtraction of 1 puts a full step back into
        // the stretch to be sent again.
        const int64_t size = sizeOf(a);
        // The last stretch is always sent again: a cut-short write may have left
        // any of its bytes unwritten.
        return UploadStatus::incomplete(size == 0 ? 0 : (size - 1) / kStatusStep * kStatusStep);
    } catch (const DriveError& e) {
        if (!isKind(e, DriveError::Kind::notFound)) throw;
    }
    const DriveError expired(DriveError::Kind::uploadSessionExpired);
    // Only a renaming or a fresh encrypted upload can be looked for under its final name. In a
    // plain replacement that name belonged to the old file as well, so finding a file there proves
    // nothing.
    if (!(s.rename || (!s.target && s.fresh.value_or(false)))) {
        restoreAside(s, stop);
        throw expired;
    }
    std::string folder;
    bool viaTarget = false;
    if (s.target) {
        try {
            folder = SFTPDrivePaths::folderOf(path(*s.target, stop));
            viaTarget = true;
        } catch (...) {
        }
    }
    if (!viaTarget) folder = path(s.parent, stop);
    const std::string final = SFTPDrivePaths::join(folder, s.name);
    std::optional<SFTPAttributes> placed;
    try {
        placed = statStep(final, true, stop);
    } catch (const DriveError& e) {
        if (!isKind(e, DriveError::Kind::notFound) && !isBadMessage(e)) throw;
    }
    if (!placed) {
        restoreAside(s, stop);
        throw expired;
    }
    // A file of another size under the final name is not taken for this upload.
    if (sizeOf(*placed) != total) {
        if (!s.rename) restoreAside(s, stop);
        throw expired;
    }
    if (!s.target) return UploadStatus::complete(get(id(s.parent, s.name), stop));
    placeStep("placed");
    try {
        const std::string aside = SFTPDrivePaths::join(folder, SFTPIdentity::asideName(*s.target));
        runner_.withClient<void>(true, [aside](SFTPClient& c) { c.remove(aside); }, stop);
    } catch (...) {
    }
    {
        std::lock_guard lock(mutex_);
        // The id still stands for the old name; it has to be changed over before get looks it up.
        if (auto it = nodes_.find(*s.target); it != nodes_.end()) remember(*s.target, it->second.parent, s.name);
    }
    try {
        return UploadStatus::complete(get(*s.target, stop));
    } catch (const DriveError& e) {
        if (!isKind(e, DriveError::Kind::notFound)) throw;
    }
    // When the id no longer leads to a file, the record is built from the parent folder and the
    // new name instead.
    return UploadStatus::complete(get(id(s.parent, s.name), stop));
}

// Sends the whole content as a single chunk, so the answer must already hold the finished file.
DriveFile SFTPDrive::upload(const std::string& content, const DriveMetadata& metadata, const std::string& mime,
                            const std::optional<std::string>& overwriting, std::stop_token stop) {
    const std::string url =
        startResumableUpload(metadata, static_cast<int64_t>(content.size()), mime, overwriting, stop);
    UploadStatus status = uploadChunk(url, content, 0, static_cast<int64_t>(content.size()), stop);
    if (!status.file) throw DriveError(DriveError::Kind::invalidResponse);
    return *status.file;
}

// Looks for a file on the server that already holds exactly this content, so that it need not be
// sent again. An empty result means "upload it"; a lookup that fails for whatever reason gives
// that answer too.
std::optional<DriveFile> SFTPDrive::alreadyUploaded(const DriveMetadata& metadata,
                                                    const std::optional<std::string>& overwriting, int64_t total,
                                                    const ByteReader& bytes, std::stop_token stop) {
    std::optional<DriveFile> candidate;
    try {
        if (overwriting) {
            candidate = get(*overwriting, stop);
        } else {
            const std::string parent =
                metadata.parents && !metadata.parents->empty() ? metadata.parents->front() : root(stop);
            DriveMetadata plain = metadata;
            // Without this property newStoredName uses the name in the metadata and not the fixed
            // name of the key file.
            if (plain.appProperties) plain.appProperties->erase("tdMeta");
            candidate = get(id(parent, newStoredName(plain)), stop);
        }
    } catch (...) {
        return std::nullopt;
    }
    if (candidate->isFolder() || !candidate->size || *candidate->size != total) return std::nullopt;
    // A file still at the base version has not been replaced yet, so there is no need to read it.
    if (overwriting && metadata.baseVersion && candidate->version == metadata.baseVersion) return std::nullopt;
    // The whole content is compared: equal size and tail say nothing about an edit
    // of the earlier bytes (a database page, an image header), which would be lost.
    for (int64_t at = 0; at < total; at += kCompareWindow) {
        const int64_t n = std::min(kCompareWindow, total - at);
        // The end of the range is inclusive, hence the - 1. A total of 2,500,000 is read in three
        // windows, the last from 2,097,152 to 2,499,999.
        if (readRange(candidate->id, {at, at + n - 1}, stop) != bytes(at, static_cast<size_t>(n))) return std::nullopt;
    }
    if (overwriting) {
        try {
            // The content is confirmed in place, so a copy still set aside by the interrupted
            // replacement is no longer needed. Failing to remove it does not change the answer.
            const std::string aside =
                SFTPDrivePaths::join(SFTPDrivePaths::folderOf(path(*overwriting, stop)), SFTPIdentity::asideName(*overwriting));
            runner_.withClient<void>(false, [aside](SFTPClient& c) { c.remove(aside); }, stop);
        } catch (...) {
        }
    }
    return candidate;
}

}  // namespace tarvel
