#include "fakes/SessionDrive.h"

#include "CloudAccess/DriveError.h"
#include "CloudAccess/HTTPRetry.h"
#include "Platform/Cancelled.h"
#include "Platform/HttpSession.h"

#include <chrono>

namespace tarvel::testing {

SessionDrive::SessionDrive() { folder("root", "", "root"); }

void SessionDrive::folder(const std::string& id, const std::string& parent, const std::string& name) {
    put(id, "", parent, name.empty() ? id : name);
    setRecord(id, [&](DriveFile& f) {
        f.mimeType = std::string(DriveFile::folderMimeType);
        if (parent.empty()) f.parents.reset();
    });
}

void SessionDrive::setFlags(bool pathAddressed, bool deletesForReal) {
    std::lock_guard l(m_);
    pathAddressed_ = pathAddressed;
    deletesForReal_ = deletesForReal;
}

void SessionDrive::findExisting(bool on) {
    std::lock_guard l(m_);
    findExisting_ = on;
}

std::vector<std::string> SessionDrive::log() const {
    std::lock_guard l(m_);
    return log_;
}

int SessionDrive::logged(const std::string& prefix) const {
    std::lock_guard l(m_);
    int n = 0;
    for (const std::string& c : log_) n += c.rfind(prefix, 0) == 0;
    return n;
}

void SessionDrive::clearLog() {
    std::lock_guard l(m_);
    log_.clear();
}

bool SessionDrive::waitLogged(const std::string& prefix, int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] {
        int seen = 0;
        for (const std::string& c : log_) seen += c.rfind(prefix, 0) == 0;
        return seen >= n;
    });
}

void SessionDrive::failNextCall(const std::string& prefix, std::exception_ptr error, int times) {
    std::lock_guard l(m_);
    faults_.push_back({prefix, {error, times}});
}

void SessionDrive::hold(const std::string& prefix) {
    std::lock_guard l(m_);
    holds_[prefix];
}

void SessionDrive::release(const std::string& prefix) {
    std::lock_guard l(m_);
    holds_.erase(prefix);
    cv_.notify_all();
}

int SessionDrive::held(const std::string& prefix) const {
    std::lock_guard l(m_);
    auto it = holds_.find(prefix);
    return it == holds_.end() ? 0 : it->second;
}

int SessionDrive::heldTotal() const {
    std::lock_guard l(m_);
    int n = 0;
    for (auto& [prefix, count] : holds_) n += count;
    return n;
}

bool SessionDrive::waitHeld(const std::string& prefix, int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] {
        auto it = holds_.find(prefix);
        return it != holds_.end() && it->second >= n;
    });
}

void SessionDrive::takeAtMost(int64_t bytes) {
    std::lock_guard l(m_);
    cap_ = bytes;
}

void SessionDrive::stallChunks(int times) {
    std::lock_guard l(m_);
    stall_ = times;
}

void SessionDrive::expireSessions() {
    std::lock_guard l(m_);
    sessions_.clear();
}

std::vector<std::string> SessionDrive::sessions() const {
    std::lock_guard l(m_);
    return order_;
}

int64_t SessionDrive::received(const std::string& session) const {
    std::lock_guard l(m_);
    auto it = sessions_.find(session);
    return it == sessions_.end() ? -1 : int64_t(it->second.bytes.size());
}

std::vector<std::string> SessionDrive::finished() const {
    std::lock_guard l(m_);
    return finished_;
}

void SessionDrive::enter(std::unique_lock<std::mutex>& lock, const std::string& call, std::stop_token stop) {
    log_.push_back(call);
    cv_.notify_all();
    for (auto it = holds_.begin(); it != holds_.end(); ++it) {
        if (call.rfind(it->first, 0) != 0) continue;
        const std::string prefix = it->first;
        ++it->second;
        cv_.notify_all();
        bool released = cv_.wait(lock, stop, [&] { return !holds_.count(prefix); });
        if (!released) {
            if (holds_.count(prefix)) --holds_[prefix];
            throw Cancelled();
        }
        break;
    }
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (call.rfind(it->first, 0) != 0) continue;
        std::exception_ptr e = it->second.first;
        if (--it->second.second <= 0) faults_.erase(it);
        std::rethrow_exception(e);
    }
}

DriveFile SessionDrive::get(const std::string& id, std::stop_token stop) {
    {
        std::unique_lock l(m_);
        enter(l, "get " + id, stop);
    }
    return MemoryDrive::get(id, stop);
}

DriveFile SessionDrive::update(const std::string& id, const std::optional<std::string>& name,
                               const std::vector<std::string>& addParents,
                               const std::vector<std::string>& removeParents,
                               const std::optional<std::map<std::string, std::optional<std::string>>>& appProperties,
                               std::stop_token stop) {
    {
        std::unique_lock l(m_);
        enter(l, "update " + id, stop);
        const bool toTrash = appProperties && appProperties->count("tdDeletedAt");
        if (toTrash && refuseTrash_) throw DriveError::http(507, "sftpNoTrash");
    }
    DriveFile out = MemoryDrive::update(id, name, addParents, removeParents, appProperties, stop);
    std::unique_lock l(m_);
    loseAnswer("update " + id);
    return out;
}

std::string SessionDrive::startResumableUpload(const DriveMetadata& metadata, int64_t size, const std::string& mime,
                                               const std::optional<std::string>& overwriting, std::stop_token stop) {
    std::unique_lock l(m_);
    enter(l, overwriting ? "start over " + *overwriting : "start " + metadata.name.value_or(""), stop);
    l.unlock();
    if (overwriting) {
        DriveFile f = MemoryDrive::get(*overwriting);  // notFound when gone
        if ((metadata.baseVersion && f.version != metadata.baseVersion) ||
            (metadata.baseHash && f.md5Checksum != metadata.baseHash))
            throw DriveError(DriveError::Kind::changedSinceBase);
    } else {
        std::string parent = metadata.parents && !metadata.parents->empty() ? metadata.parents->front() : "root";
        MemoryDrive::get(parent);
    }
    l.lock();
    std::string url = "https://upload.invalid/session/" + std::to_string(nextSession_++);
    sessions_[url] = Session{metadata, size, mime, overwriting, {}, std::nullopt};
    order_.push_back(url);
    return url;
}

DriveFile SessionDrive::complete(std::unique_lock<std::mutex>& lock, Session& s) {
    std::string id = s.overwriting ? *s.overwriting : "n" + std::to_string(nextFile_++);
    std::optional<DriveFile> before;
    lock.unlock();
    if (s.overwriting) {
        before = MemoryDrive::get(id);
        if ((s.metadata.baseVersion && before->version != s.metadata.baseVersion) ||
            (s.metadata.baseHash && before->md5Checksum != s.metadata.baseHash)) {
            lock.lock();
            throw DriveError(DriveError::Kind::changedSinceBase);
        }
    }
    std::string parent = before && before->parents && !before->parents->empty() ? before->parents->front()
                         : s.metadata.parents && !s.metadata.parents->empty() ? s.metadata.parents->front()
                                                                                : "root";
    std::string name = s.metadata.name ? *s.metadata.name : before ? before->name : id;
    put(id, s.bytes, parent, name);
    setRecord(id, [&](DriveFile& f) {
        f.mimeType = s.mime;
        f.version = before ? before->version.value_or(0) + 1 : 1;
        std::map<std::string, std::string> props =
            before && before->appProperties ? *before->appProperties : std::map<std::string, std::string>{};
        if (s.metadata.appProperties)
            for (auto& [k, v] : *s.metadata.appProperties) {
                if (v) props[k] = *v;
                else props.erase(k);
            }
        if (!props.empty()) f.appProperties = props;
        if (s.metadata.modifiedTime) f.modifiedTime = DriveFile::parseDate(*s.metadata.modifiedTime);
    });
    DriveFile done = MemoryDrive::get(id);
    lock.lock();
    finished_.push_back(id);
    s.done = done;
    return done;
}

UploadStatus SessionDrive::uploadChunk(const std::string& session, const std::string& data, int64_t offset,
                                       int64_t total, std::stop_token stop) {
    std::unique_lock l(m_);
    enter(l, "chunk " + std::to_string(offset) + " " + std::to_string(data.size()), stop);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) throw DriveError(DriveError::Kind::uploadSessionExpired);
    Session& s = it->second;
    if (s.done) return UploadStatus::complete(*s.done);
    if (total != s.total) throw DriveError::http(400, "badRequest", "size differs from the session's");
    if (stall_ > 0) {
        --stall_;
        return UploadStatus::incomplete(int64_t(s.bytes.size()));
    }
    if (offset != int64_t(s.bytes.size())) return UploadStatus::incomplete(int64_t(s.bytes.size()));
    std::string take = cap_ > 0 && int64_t(data.size()) > cap_ ? data.substr(0, size_t(cap_)) : data;
    if (int64_t(s.bytes.size() + take.size()) > s.total) throw DriveError::http(400, "badRequest", "too many bytes");
    s.bytes += take;
    if (int64_t(s.bytes.size()) == s.total && int64_t(take.size()) == int64_t(data.size())) return UploadStatus::complete(complete(l, s));
    return UploadStatus::incomplete(int64_t(s.bytes.size()));
}

UploadStatus SessionDrive::queryUploadStatus(const std::string& session, int64_t, std::stop_token stop) {
    std::unique_lock l(m_);
    enter(l, "status", stop);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) throw DriveError(DriveError::Kind::uploadSessionExpired);
    if (it->second.done) return UploadStatus::complete(*it->second.done);
    return UploadStatus::incomplete(int64_t(it->second.bytes.size()));
}

std::optional<DriveFile> SessionDrive::alreadyUploaded(const DriveMetadata& metadata,
                                                       const std::optional<std::string>& overwriting, int64_t total,
                                                       const ByteReader& bytes, std::stop_token stop) {
    std::unique_lock l(m_);
    enter(l, "already", stop);
    if (!findExisting_) return std::nullopt;
    l.unlock();
    std::string content = bytes(0, size_t(total));
    if (overwriting) {
        try {
            DriveFile f = MemoryDrive::get(*overwriting);
            if (MemoryDrive::content(*overwriting) == content) return f;
        } catch (const DriveError&) {
        }
        return std::nullopt;
    }
    std::string parent = metadata.parents && !metadata.parents->empty() ? metadata.parents->front() : "root";
    for (const DriveFile& f : list(parent, std::nullopt).files)
        if (f.name == metadata.name && MemoryDrive::content(f.id) == content) return f;
    return std::nullopt;
}

void SessionDrive::discard(const std::string& session, std::stop_token stop) {
    std::unique_lock l(m_);
    enter(l, "discard", stop);
    sessions_.erase(session);
}

std::optional<DriveFile> SessionDrive::setModified(const std::string& id, SystemTime to, std::stop_token stop) {
    {
        std::unique_lock l(m_);
        enter(l, "setModified " + id, stop);
        if (pathAddressed_) return std::nullopt;
    }
    setRecord(id, [&](DriveFile& f) { f.modifiedTime = to; });
    return MemoryDrive::get(id);
}

void SessionDrive::refuseTrash(bool on) {
    std::lock_guard l(m_);
    refuseTrash_ = on;
}

void SessionDrive::offerIds(int count) {
    std::lock_guard l(m_);
    offerIds_ = count;
}

void SessionDrive::loseAnswers(const std::string& prefix, int times, std::exception_ptr error) {
    std::lock_guard l(m_);
    if (!error) error = std::make_exception_ptr(TransportError(TransportError::Kind::timedOut, "the answer was lost"));
    lost_.push_back({prefix, {times, error}});
}

std::map<std::string, CloudDrive::FolderResult> SessionDrive::createFolders(const std::vector<FolderEntry>& entries,
                                                                            std::stop_token stop) {
    {
        std::unique_lock l(m_);
        enter(l, "batch " + std::to_string(entries.size()), stop);
    }
    return CloudDrive::createFolders(entries, stop);
}

void SessionDrive::loseAnswer(const std::string& call) {
    for (auto it = lost_.begin(); it != lost_.end(); ++it) {
        if (call.rfind(it->first, 0) != 0) continue;
        std::exception_ptr error = it->second.second;
        if (--it->second.first <= 0) lost_.erase(it);
        if (auto flag = HTTPRetry::Flag::current()) flag->set();
        std::rethrow_exception(error);
    }
}

DriveFile SessionDrive::createFolder(const std::string& name, const std::optional<std::string>& parent,
                                     const std::optional<std::map<std::string, std::string>>& appProperties,
                                     const std::optional<std::string>& id, std::stop_token stop) {
    const std::string call = "mkdir " + name;
    std::unique_lock l(m_);
    enter(l, call, stop);
    const std::string in = parent.value_or("root");
    l.unlock();
    MemoryDrive::get(in);  // notFound when the parent is gone
    l.lock();
    std::string made;
    if (pathAddressed_) {
        made = in + "/" + name;
    } else {
        made = id && !id->empty() ? *id : "d" + std::to_string(nextFolder_++);
    }
    l.unlock();
    std::optional<DriveFile> there;
    try {
        there = MemoryDrive::get(made);
    } catch (const DriveError&) {
    }
    if (there) {
        if (!pathAddressed()) throw DriveError::http(409, "duplicate", "a file with this id already exists");
        throw DriveError::http(409, there->isFolder() ? kFolderExists : kFileExists);
    }
    folder(made, in, name);
    setRecord(made, [&](DriveFile& f) {
        f.appProperties = appProperties;
        f.madeEmpty = true;
    });
    DriveFile out = MemoryDrive::get(made);
    // A path-addressed backend answers under the id it was given, as a batch binds
    // provisional ids to the folders it made.
    if (id && !id->empty()) out.id = *id;
    l.lock();
    loseAnswer(call);
    return out;
}

// Not logged: the engine asks for ids on its own schedule, and the call log is for
// the work under test. idRequests() counts the calls.
std::vector<std::string> SessionDrive::generateIds(int count, std::stop_token) {
    std::lock_guard l(m_);
    ++idRequests_;
    if (idsError_) {
        std::exception_ptr e = idsError_;
        idsError_ = nullptr;
        std::rethrow_exception(e);
    }
    std::vector<std::string> ids;
    for (int i = 0; i < std::min(count, offerIds_); ++i) ids.push_back("g" + std::to_string(nextGenerated_++));
    return ids;
}

void SessionDrive::failIds(std::exception_ptr error) {
    std::lock_guard l(m_);
    idsError_ = error;
}

int SessionDrive::idRequests() const {
    std::lock_guard l(m_);
    return idRequests_;
}

void SessionDrive::remove(const std::string& id, std::stop_token stop) {
    {
        std::unique_lock l(m_);
        enter(l, "remove " + id, stop);
    }
    std::vector<std::string> tree{id};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const DriveFile& child : listAll(tree[i], stop)) tree.push_back(child.id);
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) MemoryDrive::remove(*it, stop);
    std::unique_lock l(m_);
    loseAnswer("remove " + id);
}

bool SessionDrive::pathAddressed() const {
    std::lock_guard l(m_);
    return pathAddressed_;
}

bool SessionDrive::deletesForReal() const {
    std::lock_guard l(m_);
    return deletesForReal_;
}

}  // namespace tarvel::testing
