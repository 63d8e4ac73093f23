// Moves, updates and deletes; the change feed and space usage; reads and shared links.
#include "CloudAccess/Backoff.h"
#include "CloudAccess/DownloadToFile.h"
#include "CloudAccess/DriveError.h"
#include "Dropbox/DropboxArgs.h"
#include "Dropbox/DropboxClient.h"
#include "Dropbox/DropboxNames.h"
#include "Platform/TextFold.h"
#include "Platform/UnicodeText.h"
#include "Platform/Url.h"
#include "Store/MetadataStore.h"
#include "Store/NameFitting.h"

namespace tarvel {

using dropbox::DropboxMeta;
using json = nlohmann::json;

namespace {

// Only the exact text "1" counts as set; a missing map, a missing key and a value such as "true"
// all give false.
bool isOne(const std::optional<std::map<std::string, std::string>>& props, const char* key) {
    if (!props) return false;
    auto it = props->find(key);
    return it != props->end() && it->second == "1";
}

// Dropbox answers a 409 on creation for a link that exists already; the caller reads it.
Backoff::Verdict conflictVerdict(int64_t status, std::string_view body) {
    // Passed as ok, the 409 comes back from run as a response instead of an exception, so
    // sharedLink can test the status itself.
    if (status == 409) return Backoff::Verdict::ok();
    return Backoff::dropboxVerdict(status, body);
}

// The address must parse and name a host, otherwise the answer counts as invalid. The text goes
// back exactly as received, not rebuilt from its parsed parts.
std::string validURL(const json& j) {
    std::string url = dropbox::requiredText(j, "url");
    auto parsed = Url::parse(url);
    if (!parsed || parsed->host.empty()) throw DriveError(DriveError::Kind::invalidResponse);
    return url;
}

}  // namespace

// ---- Moves, updates and deletes ----------------------------------------------------

DropboxMeta DropboxClient::move(const std::string& from, const std::string& to, std::stop_token stop) {
    // With autorename off, a name already taken at the target is refused rather than quietly
    // changed, so the item never lands under a name the caller did not ask for.
    json arg = {{"from_path", knownPath(from)}, {"to_path", to}, {"autorename", false}};
    json answer = transport_.rpcObject("files/move_v2", arg, stop);
    DropboxMeta meta = DriveTransport::decodeValue(answer, [](const json& j) {
        return DropboxMeta::fromJSON(j.at("metadata"));
    });
    return remember(meta);
}

// Takes the first case that fits: a deletion mark deletes the item, a call with neither name nor
// new parent only reads, and the rest becomes one move that covers rename, change of folder and
// encryption suffix together. The unnamed list of parents is ignored, only the first entry of
// addParents is used, and of appProperties only tdDeletedAt and tdEnc have an effect.
DriveFile DropboxClient::update(const std::string& id, const std::optional<std::string>& name,
                                const std::vector<std::string>& addParents, const std::vector<std::string>&,
                                const std::optional<std::map<std::string, std::optional<std::string>>>& appProperties,
                                std::stop_token stop) {
    DriveFile current = get(id, stop);
    // A missing map, a missing key and a key mapped to null all come out as nullopt, so a null
    // tdDeletedAt does not trigger the deletion below.
    auto argument = [&](const char* key) -> std::optional<std::string> {
        if (!appProperties) return std::nullopt;
        auto it = appProperties->find(key);
        return it == appProperties->end() ? std::nullopt : it->second;
    };

    // After the deletion there is nothing left to read, so the answer is built from the record
    // fetched beforehand, with the requested parents and the deletion mark written into the copy.
    if (auto deletedAt = argument("tdDeletedAt")) {
        remove(id, stop);
        DriveFile marked = current;
        if (!addParents.empty()) marked.parents = addParents;
        auto props = marked.appProperties.value_or(std::map<std::string, std::string>{});
        props["tdDeletedAt"] = *deletedAt;
        marked.appProperties = std::move(props);
        return marked;
    }
    if (!name && addParents.empty()) return get(id, stop);

    // The order of preference is the first added parent, then the item's present first parent,
    // then the root, so a plain rename stays in its folder.
    std::string targetParent = !addParents.empty()                         ? addParents.front()
                               : current.parents && !current.parents->empty() ? current.parents->front()
                                                                             : rootID(stop);
    const bool wasEncrypted = isOne(current.appProperties, "tdEnc");
    // Encryption can be turned on here but not off: an item already marked keeps the mark,
    // whatever value tdEnc has in the call.
    const bool encrypted = wasEncrypted || argument("tdEnc") == std::optional<std::string>("1");
    const bool link = isOne(current.appProperties, "tdLink");
    // Both names are built in stored form with the same link flag, so they can differ only through
    // the name or the encrypted flag. Comparing stored forms lets a change of the flag alone still
    // lead to a move.
    std::string newStored = dropbox::storedName(name.value_or(current.name), link, encrypted);
    std::string currentStored = dropbox::storedName(current.name, link, wasEncrypted);
    std::string parentPath = path(targetParent, stop);
    std::string target = parentPath + "/" + newStored;
    // An item without known parents counts as being in another folder, which leads to the plain
    // move.
    const bool sameFolder = current.parents && !current.parents->empty() && current.parents->front() == targetParent;

    DropboxMeta moved;
    if (sameFolder && newStored == currentStored) {
        // Dropbox refuses a move onto the item's own path; nothing changes.
        return current;
    } else if (sameFolder && precomposed(newStored) != precomposed(currentStored) &&
               lowercased(newStored) == lowercased(currentStored)) {
        // A change of letter case only goes through a temporary name.
        std::string temporary = parentPath + "/" + NameFitting::insertingSuffix(" (renaming)", newStored);
        // Example: "Report.txt" to "report.txt" in the same folder goes through the temporary
        // name, then to the target. Names that differ only in how accents are composed are equal
        // once precomposed and take the direct move instead.
        try {
            move(id, temporary, stop);
            moved = move(id, target, stop);
        } catch (...) {
            // Kept before the put-back starts, so the caller sees why the rename failed even when
            // the put-back fails too.
            auto error = std::current_exception();
            // The put-back is not the caller's to cancel.
            try {
                move(id, parentPath + "/" + currentStored, {});
            } catch (...) {
            }
            std::rethrow_exception(error);
        }
    } else {
        moved = move(id, target, stop);
    }
    // An answer without an id cannot be turned into a record for this item, so it is read again by
    // the id the caller gave.
    if (!moved.id) return get(id, stop);
    return oneReferenced(file(moved, stop));
}

// Deleting something already gone is a success, whether that shows while finding the path or in
// the delete call itself, so a repeated call does no harm. Other errors reach the caller.
void DropboxClient::remove(const std::string& id, std::stop_token stop) {
    std::string target;
    try {
        target = knownPath(id);
    } catch (const DriveError& e) {
        if (e.kind() == DriveError::Kind::notFound) return;
        throw;
    }
    try {
        transport_.run(transport_.rpcRequest("files/delete_v2", json{{"path", target}}), stop);
    } catch (const DriveError& e) {
        if (e.kind() != DriveError::Kind::notFound) throw;
        return;
    }
    std::lock_guard lock(mutex_);
    pathOf_.erase(target);
}

// ---- Change feed and space usage ---------------------------------------------------

std::string DropboxClient::startPageToken(std::stop_token stop) {
    // The empty path is the Dropbox root, and recursive makes the cursor cover the whole tree. The
    // cursor stands for the present state, so the feed starts with what happens afterwards.
    json answer = transport_.rpcObject("files/list_folder/get_latest_cursor", json{{"path", ""}, {"recursive", true}}, stop);
    return DriveTransport::decodeValue(answer, [](const json& j) { return dropbox::requiredText(j, "cursor"); });
}

// Turns one page of the listing into changes. Dropbox reports a deletion by path without an id, so
// the id must be recovered from what was known about that path before.
ChangePage DropboxClient::changes(const std::string& pageToken, std::stop_token stop) {
    auto listing = transport_.rpc<dropbox::Listing>("files/list_folder/continue", json{{"cursor", pageToken}}, stop);
    ChangePage page;
    for (const auto& entry : listing.entries) {
        if (entry.tag && *entry.tag == "deleted") {
            if (!entry.path_lower) continue;
            std::optional<std::string> id;
            {
                // The lock covers only the lookup and is released before deletedID_ runs, so that
                // callback is never called with mutex_ held.
                std::lock_guard lock(mutex_);
                if (auto it = idOf_.find(*entry.path_lower); it != idOf_.end()) id = it->second;
            }
            if (!id && deletedID_) id = deletedID_(*entry.path_lower);
            // A deletion whose id neither the map nor the callback knows is dropped, since a
            // change without an id could not be applied to anything.
            if (!id) continue;
            {
                // The path is free again, so its entry goes; otherwise a later item there could be
                // taken for the deleted one.
                std::lock_guard lock(mutex_);
                idOf_.erase(*entry.path_lower);
            }
            page.changes.push_back(DriveChange{*id, true, std::nullopt});
            continue;
        }
        if (!entry.id) continue;
        DriveFile f = file(entry, stop);
        // Braced initialisers run from left to right, so f.id is copied before f is moved from.
        // Swapping the order would read an emptied id.
        page.changes.push_back(DriveChange{f.id, false, std::move(f)});
    }
    if (store_ && !page.changes.empty()) {
        // The ids of items and of their parents are gathered first, so the store is asked once for
        // the whole page.
        std::vector<std::string> ids;
        for (const auto& c : page.changes) {
            ids.push_back(c.fileId);
            if (c.file && c.file->parents) ids.insert(ids.end(), c.file->parents->begin(), c.file->parents->end());
        }
        auto aliases = store_->aliases(ids);
        if (!aliases.empty()) {
            auto mapped = [&](std::string& id) {
                if (auto it = aliases.find(id); it != aliases.end()) id = it->second;
            };
            // The replacement reaches the change, the file and its parents alike. Were one left
            // out, a child would name its folder by a different id than the folder's own change
            // does.
            for (auto& c : page.changes) {
                mapped(c.fileId);
                if (c.file) {
                    mapped(c.file->id);
                    if (c.file->parents)
                        for (auto& p : *c.file->parents) mapped(p);
                }
            }
        }
    }
    // Exactly one token is set: nextPageToken while more pages wait, or newStartPageToken as the
    // place to resume next time.
    if (listing.has_more)
        page.nextPageToken = listing.cursor;
    else
        page.newStartPageToken = listing.cursor;
    return page;
}

// Both calls must succeed. A missing email or allocation limit leaves its field unset, while a
// missing or unreadable used count is an error.
DriveAbout DropboxClient::about(std::stop_token stop) {
    DriveAbout about;
    json account = transport_.rpcObject("users/get_current_account", std::nullopt, stop);
    json usage = transport_.rpcObject("users/get_space_usage", std::nullopt, stop);
    DriveTransport::decodeValue(account, [&](const json& j) {
        if (auto e = j.find("email"); e != j.end() && !e->is_null()) about.email = e->get<std::string>();
        return 0;
    });
    DriveTransport::decodeValue(usage, [&](const json& j) {
        auto used = dropbox::byteCount(&j.at("used"));
        const auto& allocation = j.at("allocation");
        // Thrown as the JSON library's own type error, the kind a wrongly typed field also raises,
        // so both leave through decodeValue in the same way.
        if (!used || !allocation.is_object()) throw json::type_error::create(302, "space usage", &j);
        about.usage = *used;
        if (auto a = allocation.find("allocated"); a != allocation.end() && !a->is_null()) {
            auto limit = dropbox::byteCount(&*a);
            // A limit that is present but unreadable fails, because leaving it unset would look
            // like an account without a limit.
            if (!limit) throw json::type_error::create(302, "allocated", &*a);
            about.limit = limit;
        }
        return 0;
    });
    return about;
}

std::optional<CloudDrive::ContentHash> DropboxClient::contentHash() const {
    return [](std::string_view bytes) { return dropbox::contentHash(bytes); };
}

// Sends a bare HEAD to the content host so that a connection may already be open when a transfer
// starts. It goes straight through the session, and every exception is dropped because no result
// depends on it.
void DropboxClient::warmContentConnection(std::stop_token stop) {
    HttpRequest request;
    request.method = "HEAD";
    request.url = transport_.contentBase();
    try {
        transport_.session().send(request, stop);
    } catch (...) {
    }
}

// ---- Reads and shared links --------------------------------------------------------

std::string DropboxClient::readRange(const std::string& id, ByteRange range, std::stop_token stop) {
    HttpRequest request = transport_.contentRequest("files/download", json{{"path", knownPath(id)}}, "", false);
    // HTTP byte ranges include both ends: first 0 and last 99 ask for 100 bytes.
    request.headers.emplace_back("Range", "bytes=" + std::to_string(range.first) + "-" + std::to_string(range.last));
    return transport_.run(request, stop).body;
}

void DropboxClient::download(const std::string& id, const std::filesystem::path& destination, std::stop_token stop) {
    HttpRequest request = transport_.contentRequest("files/download", json{{"path", knownPath(id)}}, "", false);
    HttpSession& session = transport_.session();
    // run still judges each answer, but fetchToFile does the sending, so the content goes to the
    // destination file instead of into memory.
    HttpResponse response = transport_.run(
        request, [&](const HttpRequest& r) { return fetchToFile(session, r, destination, stop); }, stop);
    // Another accepted answer placed nothing at the destination.
    if (response.status != 200) throw DriveError(DriveError::Kind::invalidResponse);
}

// Tries to create a link first and falls back to listing on a 409, so repeated calls for one item
// work.
std::string DropboxClient::sharedLink(const std::string& id, std::stop_token stop) {
    std::string target = knownPath(id);
    HttpResponse created =
        transport_.run(transport_.rpcRequest("sharing/create_shared_link_with_settings", json{{"path", target}}), stop,
                       conflictVerdict);
    if (created.status != 409) return DriveTransport::decodeValue(dropbox::DropboxTransport::object(created.body), validURL);
    // direct_only leaves out links that reach the item through a shared parent folder, so the
    // first entry is a link to the item itself.
    json listed = transport_.rpcObject("sharing/list_shared_links", json{{"path", target}, {"direct_only", true}}, stop);
    const auto& links = listed.find("links");
    if (links == listed.end() || !links->is_array() || links->empty() || !links->front().is_object())
        throw DriveError(DriveError::Kind::invalidResponse);
    return DriveTransport::decodeValue(links->front(), validURL);
}

}  // namespace tarvel
