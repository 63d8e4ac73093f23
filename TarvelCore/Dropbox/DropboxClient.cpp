// Construction, the id and path translation, listing, lookups and the drive folders.
#include "Dropbox/DropboxClient.h"

#include "CloudAccess/DriveError.h"
#include "CloudAccess/EngineError.h"
#include "CloudAccess/ServiceURLs.h"
#include "Dropbox/DropboxArgs.h"
#include "Dropbox/DropboxNames.h"
#include "Platform/Cancelled.h"
#include "Store/MetadataStore.h"

namespace tarvel {

using dropbox::DropboxMeta;
using json = nlohmann::json;

namespace {

bool isNotFound(const DriveError& e) { return e.kind() == DriveError::Kind::notFound; }

DropboxMeta decodeMeta(const std::string& body) { return DriveTransport::decode<DropboxMeta>(body); }

}  // namespace

DropboxClient::DropboxClient(HttpSession& session, HTTPRetry::TokenFunction token, DeletedID deletedID,
                             std::shared_ptr<MetadataStore> store)
    : DropboxClient(session, std::move(token), std::move(deletedID), std::move(store), Options()) {}

DropboxClient::DropboxClient(HttpSession& session, HTTPRetry::TokenFunction token, DeletedID deletedID,
                             std::shared_ptr<MetadataStore> store, Options options)
    : transport_(dropbox::DropboxTransport::Options{
          &session, std::move(token), options.apiHost.empty() ? ServiceURLs::dropboxAPI() : options.apiHost,
          options.contentHost.empty() ? ServiceURLs::dropboxContent() : options.contentHost, options.clock}),
      deletedID_(std::move(deletedID)),
      store_(std::move(store)),
      folderJobDeadline_(options.folderJobDeadline) {
    // The thread works on this object, so it starts only once the other members are built.
    committer_ = std::jthread([this](std::stop_token stop) { commitLoop(stop); });
}

// The order matters: the worker is stopped and joined first, then the back-off waits, and only
// then do the waiters still listed get Cancelled. Without that last step their futures would
// report a broken promise.
DropboxClient::~DropboxClient() {
    committer_.request_stop();
    commitsChanged_.notify_all();
    if (committer_.joinable()) committer_.join();
    std::vector<Retry> retries;
    {
        std::lock_guard lock(mutex_);
        // The waits are moved out under the lock but joined outside it, since a wait that needs
        // mutex_ to finish would otherwise deadlock with this thread.
        retries = std::move(retries_);
    }
    retries.clear();  // stops and joins each back-off wait
    std::lock_guard lock(mutex_);
    for (auto& [id, waiter] : waiters_) waiter.set_exception(std::make_exception_ptr(Cancelled()));
    waiters_.clear();
}

// ---- Ids and paths -----------------------------------------------------------------

std::string DropboxClient::rootID(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        if (rootID_) return *rootID_;
    }
    // The request runs without the lock, so two threads that both find the cache empty may both
    // ask; the later answer overwrites the earlier one.
    std::string account = DriveTransport::decodeWith(
        transport_.run(transport_.rpcRequest("users/get_current_account", std::nullopt), stop).body,
        [](const json& j) { return dropbox::requiredText(j, "account_id"); });
    std::string id = std::string(dropbox::rootPrefix) + account;
    std::lock_guard lock(mutex_);
    rootID_ = id;
    return id;
}

// Ids that are not provisional pass through unchanged. A provisional one is looked up in the
// cache, then in the store's aliases. With no alias, an item the store still knows means the
// folder is not in Dropbox yet (busy), and an unknown one is notFound. The store is called with
// mutex_ held, so it must not call back into this client, and callers must not hold the lock
// either.
std::string DropboxClient::knownPath(const std::string& id) {
    if (!id.starts_with(dropbox::aliasPrefix)) return id;
    std::lock_guard lock(mutex_);
    if (auto it = realOf_.find(id); it != realOf_.end()) return it->second;
    if (!store_) throw EngineError(EngineError::Kind::busy);
    if (auto real = store_->realId(id)) {
        realOf_[id] = *real;
        return *real;
    }
    if (store_->item(id)) throw EngineError(EngineError::Kind::busy);
    throw DriveError(DriveError::Kind::notFound);
}

std::string DropboxClient::path(const std::string& id, std::stop_token stop) {
    std::string real = knownPath(id);
    if (real.starts_with(dropbox::rootPrefix)) {
        {
            std::lock_guard lock(mutex_);
            if (rootID_ == real) return "";
            // The cached id is absent or differs from the one asked for, so it is dropped and the
            // account is asked once more before the id is refused as another account's root.
            rootID_.reset();
        }
        if (rootID(stop) == real) return "";
        throw DriveError(DriveError::Kind::notFound);
    }
    {
        std::lock_guard lock(mutex_);
        // A cached path is used without asking Dropbox, so it can be out of date after the item
        // was moved elsewhere.
        if (auto it = pathOf_.find(real); it != pathOf_.end()) return it->second;
    }
    return metadata(real, stop).path_lower.value_or("");
}

// Cuts the path at its last slash: "/docs/a.txt" gives "/docs", whose id comes from the cache or a
// metadata request. "/a.txt" leaves an empty folder, which is the root.
std::string DropboxClient::parentID(const std::string& lowerPath, std::stop_token stop) {
    size_t slash = lowerPath.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : lowerPath.substr(0, slash);
    if (folder.empty()) return rootID(stop);
    {
        std::lock_guard lock(mutex_);
        if (auto it = idOf_.find(folder); it != idOf_.end()) return it->second;
    }
    DropboxMeta meta = metadata(folder, stop);
    return meta.id ? *meta.id : rootID(stop);
}

// Takes a path or an id, since knownPath changes only provisional ids. The answer is remembered,
// so later path and parentID calls can often do without a request.
DropboxMeta DropboxClient::metadata(const std::string& pathOrId, std::stop_token stop) {
    json arg = {{"path", knownPath(pathOrId)}};
    DropboxMeta meta = decodeMeta(transport_.run(transport_.rpcRequest("files/get_metadata", arg), stop).body);
    remember(meta);
    return meta;
}

std::optional<DropboxMeta> DropboxClient::lookup(const std::string& pathOrId, std::stop_token stop) {
    try {
        return metadata(pathOrId, stop);
    } catch (const DriveError& e) {
        // Only notFound becomes none. Other failures go on to the caller, because findOrCreateRoot
        // and findOrCreateTrash create the item when this gives none, and an outage must not look
        // like a missing item.
        if (isNotFound(e)) return std::nullopt;
        throw;
    }
}

// Keeps the two maps in step when an item moves. If id:A goes from "/a" to "/b", the entry for
// "/a" is erased, but only while it still names id:A, because another item may have taken that
// path since. An entry without an id or a path changes nothing. The result is the argument itself,
// so it lives no longer than that.
const DropboxMeta& DropboxClient::remember(const DropboxMeta& meta) {
    if (!meta.id || !meta.path_lower) return meta;
    std::lock_guard lock(mutex_);
    if (auto old = pathOf_.find(*meta.id); old != pathOf_.end()) {
        if (auto back = idOf_.find(old->second); back != idOf_.end() && back->second == *meta.id) idOf_.erase(back);
    }
    pathOf_[*meta.id] = *meta.path_lower;
    idOf_[*meta.path_lower] = *meta.id;
    return meta;
}

// The item's own metadata is already at hand, so a notFound from parentID concerns its folder;
// passed on as it is, it would tell the caller that the item is gone.
DriveFile DropboxClient::file(const DropboxMeta& meta, std::stop_token stop) {
    remember(meta);
    std::string parent;
    try {
        parent = parentID(meta.path_lower.value_or(""), stop);
    } catch (const DriveError& e) {
        // A passing failure: the folder went away while its child was being read.
        if (isNotFound(e)) throw TransportError(TransportError::Kind::other, "the item's folder is unavailable");
        throw;
    }
    return dropbox::fileFromMeta(meta, parent);
}

// Swaps Dropbox's real ids for the provisional ones the rest of the system keeps using. Ids of all
// files and parents are gathered first, so the store is asked once per call and not once per file.
// Ids without an alias stay as they are.
std::vector<DriveFile> DropboxClient::referencedIDs(std::vector<DriveFile> files) {
    if (!store_) return files;
    std::vector<std::string> ids;
    for (const auto& f : files) {
        ids.push_back(f.id);
        if (f.parents) ids.insert(ids.end(), f.parents->begin(), f.parents->end());
    }
    if (ids.empty()) return files;
    auto aliases = store_->aliases(ids);
    if (aliases.empty()) return files;
    auto mapped = [&](std::string& id) {
        if (auto it = aliases.find(id); it != aliases.end()) id = it->second;
    };
    for (auto& f : files) {
        mapped(f.id);
        if (f.parents)
            for (auto& p : *f.parents) mapped(p);
    }
    return files;
}

DriveFile DropboxClient::oneReferenced(DriveFile file) {
    std::vector<DriveFile> one;
    one.push_back(std::move(file));
    // front() is valid because referencedIDs returns as many files as it was given.
    return std::move(referencedIDs(std::move(one)).front());
}

// ---- Listing and lookups -----------------------------------------------------------

FileList DropboxClient::list(const std::string& parent, const std::optional<std::string>& pageToken,
                             std::stop_token stop) {
    dropbox::Listing listing;
    if (pageToken) {
        // The cursor already stands for the folder and the limit, so on later pages `parent` only
        // labels the files; pass the same one for each page.
        listing = transport_.rpc<dropbox::Listing>("files/list_folder/continue", json{{"cursor", *pageToken}}, stop);
    } else {
        std::string folder = path(parent, stop);
        listing = transport_.rpc<dropbox::Listing>("files/list_folder", json{{"path", folder}, {"limit", 2000}}, stop);
    }
    FileList page;
    for (const auto& entry : listing.entries) {
        if (entry.tag && *entry.tag == "deleted") continue;
        remember(entry);
        page.files.push_back(dropbox::fileFromMeta(entry, parent));
    }
    page.files = referencedIDs(std::move(page.files));
    // Dropbox sends a cursor with the last page too, so it is handed on only while more entries
    // remain; otherwise a caller paging until no token is left would not stop.
    if (listing.has_more) page.nextPageToken = listing.cursor;
    return page;
}

DriveFile DropboxClient::get(const std::string& id, std::stop_token stop) {
    // The root has no metadata of its own to fetch, so the answer is built for the account signed
    // in now and carries that account's root id.
    if (id.starts_with(dropbox::rootPrefix)) return findOrCreateRoot(stop);
    if (id.starts_with("dbx-all:")) throw DriveError(DriveError::Kind::notFound);
    return oneReferenced(file(metadata(id, stop), stop));
}

// ---- Drive folders -----------------------------------------------------------------

DriveFile DropboxClient::findOrCreateRoot(std::stop_token stop) {
    {
        std::lock_guard lock(mutex_);
        // Dropping the cached id makes rootID ask Dropbox again, so the result reflects the
        // current account.
        rootID_.reset();
    }
    std::string root = rootID(stop);
    auto marker = lookup("/.td-root", stop);
    if (!marker) {
        // The marker is an empty file. It is created on first use and gives the root a date, which
        // Dropbox does not offer for the path "".
        std::string answer = transport_.content("files/upload", dropbox::commitArg("/.td-root", "add", std::nullopt), "", stop);
        marker = decodeMeta(answer);
        remember(*marker);
    }
    DriveFile f;
    f.id = root;
    f.name = "Tarvel Drive";
    f.mimeType = std::string(DriveFile::folderMimeType);
    // The client's date is preferred and the server's is the fallback; the one chosen serves as
    // both modified and created time.
    const auto& date = marker->client_modified ? marker->client_modified : marker->server_modified;
    if (date) {
        f.modifiedTime = DriveFile::parseDate(*date);
        f.createdTime = f.modifiedTime;
    }
    return f;
}

DriveFile DropboxClient::findOrCreateTrash(const std::string& root, std::stop_token stop) {
    if (auto trash = lookup("/.td-trash", stop)) return dropbox::fileFromMeta(*trash, root);
    // Lookup and creation are separate requests. If the folder appears in between, createFolder
    // fails with a 409 instead of making a second trash under another name.
    return createFolder(".td-trash", root, std::map<std::string, std::string>{{"tdTrash", "1"}}, stop);
}

// Only looks and does not create: a drive without this item gives none, while failures other than
// notFound still throw.
std::optional<DriveFile> DropboxClient::findMeta(const std::string& root, std::stop_token stop) {
    auto meta = lookup("/.td-meta", stop);
    if (!meta) return std::nullopt;
    return dropbox::fileFromMeta(*meta, root);
}

}  // namespace tarvel
