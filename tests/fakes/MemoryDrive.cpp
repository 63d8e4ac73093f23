/*
 * Acts as a cloud drive held in memory: records and their bytes live in files_, beside a log of
 * calls and switches that make calls fail, wait or come back short. A call that supports faults
 * runs in a fixed order: runAction() before taking the lock, begin() under it, the work itself,
 * then throwAfter(). The plainer calls, such as get(), update() and createFolder(), only write to
 * the log, so failNext() and onNext() do not touch them. mutex_ guards all this state, and
 * changed_ wakes those who wait for a logged call or for held reads to open.
 */
#include "fakes/MemoryDrive.h"

#include "CloudAccess/DriveError.h"
#include "Platform/Cancelled.h"
#include "Platform/Encoding.h"

#include <chrono>
#include <fstream>

namespace tarvel::testing {

namespace {
constexpr const char* kFolderMime = "application/vnd.google-apps.folder";
}

// The caller must hold mutex_, since nothing is locked here. The wake-up lets waitForCalls() count
// again.
void MemoryDrive::log(std::string call) {
    calls_.push_back(std::move(call));
    changed_.notify_all();
}

// Call with mutex_ held. The reference points into files_, so it must not be used after the entry
// is erased.
MemoryDrive::Entry& MemoryDrive::entry(const std::string& id) {
    auto it = files_.find(id);
    if (it == files_.end()) throw DriveError(DriveError::Kind::notFound);
    return it->second;
}

DriveFile MemoryDrive::put(const std::string& id, std::string content, const std::string& parent,
                           const std::string& name) {
    std::lock_guard lock(mutex_);
    DriveFile f;
    f.id = id;
    f.name = name.empty() ? id : name;
    f.mimeType = "application/octet-stream";
    f.size = static_cast<int64_t>(content.size());
    f.md5Checksum = hexEncode(md5(content));
    f.version = 1;
    f.parents = std::vector<std::string>{parent};
    // The content is moved only now, after its size and hash were taken. An existing entry with
    // this id is replaced and its version starts again at 1.
    files_[id] = Entry{f, std::move(content)};
    return f;
}

// The reference outlives the lock, so read it only while no other thread overwrites or removes the
// entry. An unknown id throws std::out_of_range here, not a DriveError.
const std::string& MemoryDrive::content(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return files_.at(id).content;
}

void MemoryDrive::setRecord(const std::string& id, const std::function<void(DriveFile&)>& change) {
    std::lock_guard lock(mutex_);
    // The callback runs with mutex_ held, so it should edit the record and not call back into the
    // drive. The version stays as it is unless the callback changes it.
    change(entry(id).file);
}

std::vector<std::string> MemoryDrive::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

int MemoryDrive::count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    // rfind() from position 0 is a starts-with test: "upload" counts new uploads and overwrites,
    // and "get a" also counts "get ab".
    for (const std::string& c : calls_) n += c.rfind(prefix, 0) == 0;
    return n;
}

void MemoryDrive::clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Calls are logged as they start, so this can return while the call is still running or held.
// Entries logged before the wait count too, unless clearCalls() removed them.
bool MemoryDrive::waitForCalls(const std::string& prefix, int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
        int seen = 0;
        for (const std::string& c : calls_) seen += c.rfind(prefix, 0) == 0;
        return seen >= n;
    });
}

void MemoryDrive::holdReads() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void MemoryDrive::openReads() {
    std::lock_guard lock(mutex_);
    held_ = false;
    // Without this, reads already waiting in readRange() would not notice that the gate has
    // opened.
    changed_.notify_all();
}

void MemoryDrive::shortenNextRead() {
    std::lock_guard lock(mutex_);
    shortenNext_ = true;
}

// The error stays in force for readRange() and download() until it is replaced; a null pointer
// ends it.
void MemoryDrive::failReads(std::exception_ptr error) {
    std::lock_guard lock(mutex_);
    readError_ = std::move(error);
}

void MemoryDrive::offerContentHash(bool offer) {
    std::lock_guard lock(mutex_);
    offerHash_ = offer;
}

void MemoryDrive::failNext(const std::string& prefix, std::exception_ptr error, int times, bool afterDoing) {
    std::lock_guard lock(mutex_);
    faults_.push_back(Fault{prefix, std::move(error), times, afterDoing});
}

void MemoryDrive::onNext(const std::string& prefix, std::function<void()> action) {
    std::lock_guard lock(mutex_);
    actions_.emplace_back(prefix, std::move(action));
}

void MemoryDrive::setPageSize(int size) {
    std::lock_guard lock(mutex_);
    pageSize_ = size;
}

void MemoryDrive::runAction(const std::string& call) {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        for (auto it = actions_.begin(); it != actions_.end(); ++it) {
            if (call.rfind(it->first, 0) != 0) continue;
            // The action is taken out of the list first, so a matching call made by the action
            // itself does not start it again.
            action = std::move(it->second);
            actions_.erase(it);
            break;
        }
    }
    // The lock is released by now, so the action may call this drive, for example to remove a file
    // just before it is read.
    if (action) action();
}

// Call with mutex_ held. The first fault whose prefix matches is used, in the order they were
// added.
std::optional<MemoryDrive::Fault> MemoryDrive::begin(std::string call) {
    std::optional<Fault> hit;
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (call.rfind(it->prefix, 0) != 0) continue;
        hit = *it;
        // The count drops after the match: with times 2 it goes to 1 on the first call, then to 0
        // on the second, which erases the fault. The copy in hit stays valid after that.
        if (--it->remaining <= 0) faults_.erase(it);
        break;
    }
    log(std::move(call));
    // The call is already in the log, so failed calls are counted too. A fault marked afterDoing
    // is returned instead, for the caller to throw once its work is done.
    if (hit && !hit->afterDoing) std::rethrow_exception(hit->error);
    return hit;
}

// A fault that gets this far is an afterDoing one, because begin() has thrown the others. The
// caller sees an error although the change took effect, as when an answer is lost.
void MemoryDrive::throwAfter(const std::optional<Fault>& fault) {
    if (fault) std::rethrow_exception(fault->error);
}

std::string MemoryDrive::readRange(const std::string& id, ByteRange range, std::stop_token stop) {
    const std::string call = "readRange " + id + " " + std::to_string(range.first) + "-" + std::to_string(range.last);
    runAction(call);
    std::unique_lock lock(mutex_);
    const std::optional<Fault> fault = begin(call);
    // The wait lets go of mutex_, so other calls proceed while reads are held. It follows begin(),
    // so a test can see the held read in the log. A stop request ends the wait, and gives
    // Cancelled only if the gate is still closed.
    if (!changed_.wait(lock, stop, [&] { return !held_; })) throw Cancelled();
    // Checked after the wait, so an error set while the read was held applies when it resumes.
    if (readError_) std::rethrow_exception(readError_);
    const std::string& c = entry(id).content;
    // The start must lie inside the content, so an empty file refuses every range.
    if (range.first < 0 || range.first >= static_cast<int64_t>(c.size()))
        throw DriveError::http(416);
    // A range that runs past the end is cut: bytes 8-20 of a ten-byte file give two bytes.
    std::string out = c.substr(static_cast<size_t>(range.first), static_cast<size_t>(range.size()));
    if (shortenNext_ && !out.empty()) {
        out.pop_back();
        shortenNext_ = false;
    }
    throwAfter(fault);
    return out;
}

DriveFile MemoryDrive::get(const std::string& id, std::stop_token) {
    std::lock_guard lock(mutex_);
    log("get " + id);
    return entry(id).file;
}

void MemoryDrive::download(const std::string& id, const std::filesystem::path& to, std::stop_token) {
    std::string bytes;
    {
        std::lock_guard lock(mutex_);
        log("download " + id);
        if (readError_) std::rethrow_exception(readError_);
        bytes = entry(id).content;
    }
    // The bytes were copied under the lock, so the slow disk write does not block other calls.
    std::ofstream(to, std::ios::binary) << bytes;
}

std::optional<CloudDrive::ContentHash> MemoryDrive::contentHash() const {
    std::lock_guard lock(mutex_);
    if (!offerHash_) return std::nullopt;
    // The function captures nothing, so it stays usable after the drive is gone. It gives the same
    // form of hash as md5Checksum.
    return ContentHash([](std::string_view bytes) { return hexEncode(md5(bytes)); });
}

// Call with mutex_ held because of nextId_. This only builds the record; the caller stores it in
// files_.
DriveFile MemoryDrive::newFile(const std::string& name, const std::optional<std::string>& parent,
                               const std::string& mime) {
    DriveFile f;
    f.id = "mem-" + std::to_string(nextId_++);
    f.name = name;
    f.mimeType = mime;
    f.version = 1;
    if (parent) f.parents = std::vector<std::string>{*parent};
    return f;
}

DriveFile MemoryDrive::findOrCreateRoot(std::stop_token stop) { return findOrCreateRoot(false, stop); }

DriveFile MemoryDrive::findOrCreateRoot(bool ownedOnly, std::stop_token) {
    // ownedOnly changes just the logged name, not the search. A fault for "findOrCreateRoot"
    // matches both forms, one for "findOrCreateRoot owned" only the second.
    const std::string call = ownedOnly ? "findOrCreateRoot owned" : "findOrCreateRoot";
    runAction(call);
    std::lock_guard lock(mutex_);
    const std::optional<Fault> fault = begin(call);
    for (const auto& [id, e] : files_)
        if (e.file.appProperties && e.file.appProperties->count("tdRoot")) {
            throwAfter(fault);
            return e.file;
        }
    DriveFile f = newFile("Tarvel Drive", std::nullopt, kFolderMime);
    f.appProperties = std::map<std::string, std::string>{{"tdRoot", "1"}};
    files_[f.id] = Entry{f, {}};
    throwAfter(fault);
    return f;
}

DriveFile MemoryDrive::findOrCreateTrash(const std::string& root, std::stop_token) {
    const std::string call = "findOrCreateTrash";
    runAction(call);
    std::lock_guard lock(mutex_);
    const std::optional<Fault> fault = begin(call);
    for (const auto& [id, e] : files_)
        if (e.file.appProperties && e.file.appProperties->count("tdTrash")) {
            throwAfter(fault);
            return e.file;
        }
    // root matters only here, as the parent of a new folder; the search above accepts a trash
    // folder under any parent.
    DriveFile f = newFile(".td-trash", root, kFolderMime);
    f.appProperties = std::map<std::string, std::string>{{"tdTrash", "1"}};
    files_[f.id] = Entry{f, {}};
    throwAfter(fault);
    return f;
}

std::optional<DriveFile> MemoryDrive::findMeta(const std::string& root, std::stop_token) {
    const std::string call = "findMeta";
    runAction(call);
    std::lock_guard lock(mutex_);
    const std::optional<Fault> fault = begin(call);
    // Unlike the two searches above, a miss creates nothing and returns an empty result.
    std::optional<DriveFile> found;
    for (const auto& [id, e] : files_)
        if (e.file.appProperties && e.file.appProperties->count("tdMeta") && e.file.parents &&
            e.file.parents->front() == root) {
            found = e.file;
            break;
        }
    throwAfter(fault);
    return found;
}

DriveFile MemoryDrive::upload(const std::string& content, const DriveMetadata& metadata, const std::string& mime,
                              const std::optional<std::string>& overwriting, std::stop_token) {
    const std::string call = overwriting ? "upload " + *overwriting : std::string("upload");
    runAction(call);
    std::lock_guard lock(mutex_);
    const std::optional<Fault> fault = begin(call);
    Entry* e;
    if (overwriting) {
        // An unknown id throws before anything changes. An overwrite keeps the record's name, type
        // and properties, and ignores those passed in.
        e = &entry(*overwriting);
        e->file.version = e->file.version.value_or(0) + 1;
    } else {
        DriveFile f = newFile(metadata.name.value_or("untitled"),
                              metadata.parents && !metadata.parents->empty() ? std::optional(metadata.parents->front())
                                                                            : std::nullopt,
                              mime);
        if (metadata.appProperties) {
            std::map<std::string, std::string> props;
            for (const auto& [k, v] : *metadata.appProperties)
                if (v) props[k] = *v;
            f.appProperties = props;
        }
        e = &(files_[f.id] = Entry{f, {}});
    }
    e->content = content;
    e->file.size = static_cast<int64_t>(content.size());
    e->file.md5Checksum = hexEncode(md5(content));
    // The file is stored by now, so after this error a retry of a new upload creates a second file
    // with another id.
    throwAfter(fault);
    return e->file;
}

FileList MemoryDrive::list(const std::string& parent, const std::optional<std::string>& pageToken, std::stop_token) {
    const std::string call = "list " + parent + (pageToken ? " " + *pageToken : "");
    runAction(call);
    std::lock_guard lock(mutex_);
    const std::optional<Fault> fault = begin(call);
    // A page token is the number of entries already listed.
    const size_t skip = pageToken ? std::stoul(*pageToken) : 0;
    FileList out;
    size_t seen = 0;
    for (const auto& [id, e] : files_) {
        // Only the first parent counts, and an entry without parents, such as the root, appears in
        // no listing.
        if (!e.file.parents || e.file.parents->empty() || e.file.parents->front() != parent) continue;
        if (seen++ < skip) continue;
        if (pageSize_ > 0 && out.files.size() == static_cast<size_t>(pageSize_)) {
            // A token is given only once a further child is found. Five children with a page size
            // of 2 give tokens "2" and "4", then a last page of one without a token.
            out.nextPageToken = std::to_string(skip + out.files.size());
            break;
        }
        out.files.push_back(e.file);
    }
    throwAfter(fault);
    return out;
}

void MemoryDrive::remove(const std::string& id, std::stop_token) {
    const std::string call = "remove " + id;
    runAction(call);
    std::lock_guard lock(mutex_);
    const std::optional<Fault> fault = begin(call);
    // Called only for its notFound error, since erasing an unknown id would pass silently.
    entry(id);
    files_.erase(id);
    throwAfter(fault);
}

DriveFile MemoryDrive::createFolder(const std::string& name, const std::optional<std::string>& parent,
                                    const std::optional<std::map<std::string, std::string>>& appProperties,
                                    std::stop_token) {
    std::lock_guard lock(mutex_);
    log("createFolder " + name);
    DriveFile f = newFile(name, parent, kFolderMime);
    f.appProperties = appProperties;
    files_[f.id] = Entry{f, {}};
    return f;
}

DriveFile MemoryDrive::update(const std::string& id, const std::optional<std::string>& name,
                              const std::vector<std::string>& addParents, const std::vector<std::string>& removeParents,
                              const std::optional<std::map<std::string, std::optional<std::string>>>& appProperties,
                              std::stop_token) {
    std::lock_guard lock(mutex_);
    log("update " + id);
    DriveFile& f = entry(id).file;
    if (name) f.name = *name;
    std::vector<std::string> parents = f.parents.value_or(std::vector<std::string>{});
    // Removing comes before adding, so a parent named in both lists ends up present once, at the
    // end.
    for (const std::string& p : removeParents) std::erase(parents, p);
    for (const std::string& p : addParents) parents.push_back(p);
    f.parents = parents;
    if (appProperties) {
        std::map<std::string, std::string> props = f.appProperties.value_or(std::map<std::string, std::string>{});
        // Properties are merged: a value sets its key, an empty one deletes it, and keys not
        // mentioned stay.
        for (const auto& [k, v] : *appProperties) {
            if (v) props[k] = *v;
            else props.erase(k);
        }
        f.appProperties = props;
    }
    f.version = f.version.value_or(0) + 1;
    return f;
}

std::string MemoryDrive::startPageToken(std::stop_token) { return "1"; }
// Changes made to files_ are not reported here; the answer is a default page whatever the token.
ChangePage MemoryDrive::changes(const std::string&, std::stop_token) { return {}; }
DriveAbout MemoryDrive::about(std::stop_token) { return DriveAbout{"me@example.com", std::nullopt, 0}; }

std::string MemoryDrive::startResumableUpload(const DriveMetadata&, int64_t, const std::string&,
                                              const std::optional<std::string>&, std::stop_token) {
    // No upload session is ever opened here, which is why the two calls below treat any session as
    // expired.
    throw DriveError(DriveError::Kind::invalidResponse);
}
UploadStatus MemoryDrive::uploadChunk(const std::string&, const std::string&, int64_t, int64_t, std::stop_token) {
    throw DriveError(DriveError::Kind::uploadSessionExpired);
}
UploadStatus MemoryDrive::queryUploadStatus(const std::string&, int64_t, std::stop_token) {
    throw DriveError(DriveError::Kind::uploadSessionExpired);
}

}  // namespace tarvel::testing
