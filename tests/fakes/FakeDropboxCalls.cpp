// The endpoints of the local Dropbox: what each call does to the account's tree.
#include "Platform/UnicodeText.h"
#include "fakes/FakeDropbox.h"

#include <algorithm>
#include <charconv>

namespace tarvel::testing {

namespace {

using json = nlohmann::json;

constexpr size_t kMaxBatch = 1000;
// Both the largest "limit" a caller may ask for and the page size when none is given.
constexpr int64_t kMaxPage = 2000;

// Keys of kids_ and path prefixes are compared in this folded form, so both sides of a comparison
// must pass through it.
std::string lower(const std::string& s) { return lowercased(s); }

// Accepts text that is a decimal integer from start to end: "12" gives 12, while "", "12x" and a
// value too big for int64_t give none. A leading minus is accepted, so callers check the range
// themselves.
std::optional<int64_t> number(std::string_view text) {
    int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

}  // namespace

// ---- Listings and the change feed --------------------------------------------------

json FakeDropbox::page(Cursor& cursor, std::optional<int64_t> limit) {
    int64_t n = std::min(limit.value_or(kMaxPage), kMaxPage);
    // The test's cap can lower the page size but not raise it: a limit of 500 with a cap of 2
    // gives pages of 2.
    if (pageLimit_) n = std::min<int64_t>(n, *pageLimit_);
    json entries = json::array();
    while (static_cast<int64_t>(entries.size()) < n && !cursor.pending.empty()) {
        entries.push_back(cursor.pending.front());
        cursor.pending.erase(cursor.pending.begin());
    }
    // An event is in scope when it lies below the folder, and for a non-recursive cursor directly
    // below. With folder "/a" the search for a further slash starts at index 3, so "/a/b" passes
    // and "/a/b/c" does not. For the top it starts at 1, so "/a" passes and "/a/b" does not.
    auto inScope = [&](const std::string& p) {
        if (!cursor.folderLower.empty() && !p.starts_with(cursor.folderLower + "/")) return false;
        return cursor.recursive || p.find('/', cursor.folderLower.size() + 1) == std::string::npos;
    };
    // Events wait until the listing is used up, so a client applies changes on top of a complete
    // snapshot. The position also moves past events out of scope, which are skipped without taking
    // room on the page.
    while (static_cast<int64_t>(entries.size()) < n && cursor.pending.empty() && cursor.position < events_.size()) {
        const Event& e = events_[cursor.position++];
        if (inScope(e.pathLower)) entries.push_back(e.metadata);
    }
    // More is promised for leftover listing entries or for a later event in scope. Counting events
    // outside the folder would send the client back for an empty page.
    bool more = !cursor.pending.empty();
    if (!more)
        for (size_t i = cursor.position; i < events_.size() && !more; ++i) more = inScope(events_[i].pathLower);
    // The counter is shared with jobs, sessions and links and goes up with each use, so a token is
    // not handed out twice.
    std::string token = "AAE" + std::to_string(++counter_) + "cursor";
    cursors_[token] = cursor;
    return {{"entries", entries}, {"cursor", token}, {"has_more", more}};
}

// Takes a snapshot of the folder and the feed position under one lock, then hands out the first
// page. Later pages come through listContinue, which gets no limit from this call because the
// cursor does not store it.
json FakeDropbox::listFolder(const json& args) {
    std::lock_guard lock(mutex_);
    Refusal refusal;
    auto folder = resolve(args["path"].get<std::string>(), "path", true, refusal);
    if (!folder) throw refusal;
    if (!folder->empty() && !entries_.at(*folder).folder) throw Refusal{409, "path/not_folder", json{{".tag", "path"}, {"path", {{".tag", "not_folder"}}}}};
    std::optional<int64_t> limit;
    // An explicit null counts as no limit; a number outside 1 to 2000 is refused rather than
    // clamped.
    if (args.contains("limit") && !args["limit"].is_null()) {
        limit = args["limit"].get<int64_t>();
        if (*limit < 1 || *limit > kMaxPage) throw Refusal{400, "request body: limit: out of range", {}};
    }
    Cursor cursor;
    cursor.folderLower = folder->empty() ? "" : lower(pathOf(*folder));
    cursor.recursive = args.value("recursive", false);
    // The position is the end of the feed at the moment the listing is taken. An earlier one would
    // repeat changes the listing already shows, and a later one would lose changes made while the
    // client pages.
    cursor.position = events_.size();
    cursor.generation = generation_;
    listInto(*folder, cursor.recursive, cursor.pending);
    return page(cursor, limit);
}

// An unknown token is a 400, while a known one from before a reset is a 409 "reset", which tells
// the client to list again from the start.
json FakeDropbox::listContinue(const json& args) {
    std::lock_guard lock(mutex_);
    auto it = cursors_.find(args["cursor"].get<std::string>());
    if (it == cursors_.end()) throw Refusal{400, "request body: cursor: invalid cursor", {}};
    if (it->second.generation != generation_) throw Refusal{409, "reset", json{{".tag", "reset"}}};
    // Works on a copy, so the stored cursor stays where it was. A client that lost the answer can
    // send the same token again and get the listing entries from the same point.
    Cursor cursor = it->second;
    return page(cursor, std::nullopt);
}

// Gives a cursor with no pending listing, placed at the end of the feed, so the first continue
// reports just what changed after this call.
json FakeDropbox::latestCursor(const json& args) {
    std::lock_guard lock(mutex_);
    Refusal refusal;
    auto folder = resolve(args["path"].get<std::string>(), "path", true, refusal);
    if (!folder) throw refusal;
    Cursor cursor;
    cursor.folderLower = folder->empty() ? "" : lower(pathOf(*folder));
    cursor.recursive = args.value("recursive", false);
    cursor.position = events_.size();
    cursor.generation = generation_;
    std::string token = "AAE" + std::to_string(++counter_) + "cursor";
    cursors_[token] = cursor;
    return {{"cursor", token}};
}

json FakeDropbox::getMetadata(const json& args) {
    std::lock_guard lock(mutex_);
    Refusal refusal;
    auto id = resolve(args["path"].get<std::string>(), "path", false, refusal);
    if (!id) throw refusal;
    return metadataJSON(entries_.at(*id));
}

// ---- Folders, moves and deletes ----------------------------------------------------

json FakeDropbox::createFolder(const json& args) {
    std::lock_guard lock(mutex_);
    std::string path = args["path"].get<std::string>();
    Refusal refusal;
    if (resolve(path, "path", false, refusal))
        throw Refusal{409, "path/conflict/folder", json{{".tag", "path"}, {"path", {{".tag", "conflict"}, {"conflict", {{".tag", "folder"}}}}}}};
    auto id = makeFolders(path, refusal);
    if (!id) throw refusal;
    return {{"metadata", metadataJSON(entries_.at(*id))}};
}

// Paths are handled in order and get their own success or failure, so one conflict does not stop
// the rest. With "/A" and "/a" in one batch, the first succeeds and the second fails with a folder
// conflict, as the first already exists by then.
json FakeDropbox::createFolderBatch(const json& args) {
    std::lock_guard lock(mutex_);
    const json& paths = args["paths"];
    if (paths.size() > 10'000) throw Refusal{400, "request body: paths: too many paths", {}};
    json entries = json::array();
    for (const auto& p : paths) {
        if (!p.is_string()) throw Refusal{400, "request body: paths: expected a string", {}};
        std::string path = p.get<std::string>();
        Refusal refusal;
        if (auto existing = resolve(path, "path", false, refusal)) {
            std::string kind = entries_.at(*existing).folder ? "folder" : "file";
            entries.push_back({{".tag", "failure"},
                               {"failure", {{".tag", "path"}, {"path", {{".tag", "conflict"}, {"conflict", {{".tag", kind}}}}}}}});
            continue;
        }
        if (auto id = makeFolders(path, refusal))
            entries.push_back({{".tag", "success"}, {"metadata", metadataJSON(entries_.at(*id))}});
        else
            entries.push_back({{".tag", "failure"}, {"failure", refusal.error}});
    }
    json result = {{".tag", "complete"}, {"entries", entries}};
    // The folders exist by now even when a job id is returned; an async job delays just the
    // answer. With force_async and no switch set, the check count is 0 and the first check gets
    // the result.
    if (!folderJobChecks_ && !args.value("force_async", false)) return result;
    std::string job = "dbjid:" + std::to_string(++counter_);
    jobs_[job] = FolderJob{result, folderJobChecks_.value_or(0)};
    return {{".tag", "async_job_id"}, {"async_job_id", job}};
}

// Counts down the checks that still answer in_progress: a job set to 2 answers that twice and
// completes on the third check. A negative count is left alone, so such a job stays in progress. A
// finished job is kept, and asking again gives the same result.
json FakeDropbox::checkFolderBatch(const json& args) {
    std::lock_guard lock(mutex_);
    auto it = jobs_.find(args["async_job_id"].get<std::string>());
    if (it == jobs_.end()) throw Refusal{409, "invalid_async_job_id", json{{".tag", "invalid_async_job_id"}}};
    if (it->second.checksLeft < 0) return {{".tag", "in_progress"}};
    if (it->second.checksLeft > 0) {
        --it->second.checksLeft;
        return {{".tag", "in_progress"}};
    }
    return it->second.result;
}

// Moves an item by changing its parent and name; id, rev and content stay. Checks that can refuse
// come before the entry is touched.
json FakeDropbox::move(const json& args) {
    std::lock_guard lock(mutex_);
    Refusal refusal;
    auto id = resolve(args["from_path"].get<std::string>(), "from_lookup", false, refusal);
    if (!id) throw refusal;
    std::string to = args["to_path"].get<std::string>();
    std::string from = pathOf(*id);
    if (to == from) throw Refusal{409, "duplicated_or_nested_paths", json{{".tag", "duplicated_or_nested_paths"}}};
    // The target must be a path starting with a slash, not an "id:...", and must not end in one.
    // The rfind calls below rely on finding a slash.
    auto parts = to.empty() || to[0] != '/' ? std::nullopt : std::optional<std::string>(to);
    if (!parts || to.back() == '/') throw Refusal{409, "to/malformed_path", json{{".tag", "to"}, {"to", {{".tag", "malformed_path"}}}}};
    // A folder cannot go inside itself. The added slash keeps siblings apart: "/a" may move to
    // "/ab" but not to "/a/b".
    if (lower(to).starts_with(lower(from) + "/"))
        throw Refusal{409, "duplicated_or_nested_paths", json{{".tag", "duplicated_or_nested_paths"}}};
    // Any item at the target, the moved one itself included (a change of case only),
    // is in the way.
    if (auto existing = resolve(to, "to", false, refusal)) {
        std::string kind = entries_.at(*existing).folder ? "folder" : "file";
        throw Refusal{409, "to/conflict/" + kind,
                      json{{".tag", "to"}, {"to", {{".tag", "conflict"}, {"conflict", {{".tag", kind}}}}}}};
    }
    // "/a/b/c.txt" gives the parent "/a/b", whose missing folders are made. "/c.txt" gives an
    // empty string, and newParent stays "", the key of the top.
    std::string parentDisplay = to.substr(0, to.rfind('/'));
    std::string newParent;
    if (!parentDisplay.empty()) {
        auto made = makeFolders(parentDisplay, refusal);
        if (!made) throw Refusal{409, "to/conflict/file", json{{".tag", "to"}, {"to", {{".tag", "conflict"}, {"conflict", {{".tag", "file"}}}}}}};
        newParent = *made;
    }
    Entry& e = entries_.at(*id);
    // The old key must go while the entry still holds its old parent and name; after the change
    // below it could no longer be found.
    kids_[e.parent].erase(lower(e.name));
    // The feed gets the removal of the old path before the item at its new one. The old path was
    // saved earlier because it can't be worked out once the entry has changed.
    logDeleted(from);
    e.parent = newParent;
    e.name = to.substr(to.rfind('/') + 1);
    kids_[newParent][lower(e.name)] = e.id;
    logEvent(e.id);
    // Items below keep their parent ids, so their entries need no change, but their paths are new.
    // The feed gets an event for what lies below, so that a cursor on the new place learns of it.
    if (e.folder) {
        std::vector<json> below;
        listInto(e.id, true, below);
        for (auto& m : below) events_.push_back({m["path_lower"].get<std::string>(), m});
    }
    return {{"metadata", metadataJSON(e)}};
}

json FakeDropbox::remove(const json& args) {
    std::lock_guard lock(mutex_);
    Refusal refusal;
    auto id = resolve(args["path"].get<std::string>(), "path_lookup", false, refusal);
    if (!id) throw refusal;
    // Metadata and display path are taken first, since both need the entry that is erased below.
    json meta = metadataJSON(entries_.at(*id));
    std::string display = pathOf(*id);
    // Collects the item and its whole subtree, level by level, in a list that grows while it is
    // walked. The loop goes by index because push_back may move the elements.
    std::vector<std::string> doomed{*id};
    for (size_t i = 0; i < doomed.size(); ++i)
        if (auto k = kids_.find(doomed[i]); k != kids_.end())
            for (const auto& [name, child] : k->second) doomed.push_back(child);
    // The parent's link is removed before the erasing loop, as that loop destroys the entry this
    // reference points to.
    const Entry& e = entries_.at(*id);
    kids_[e.parent].erase(lower(e.name));
    for (const auto& d : doomed) {
        kids_.erase(d);
        entries_.erase(d);
        links_.erase(d);
    }
    // One "deleted" event for the top of the subtree stands for everything below it; removing "/a"
    // logs nothing separate for "/a/b.txt".
    logDeleted(display);
    return {{"metadata", meta}};
}

// ---- Shared links ------------------------------------------------------------------

json FakeDropbox::createLink(const json& args) {
    std::lock_guard lock(mutex_);
    Refusal refusal;
    auto id = resolve(args["path"].get<std::string>(), "path", false, refusal);
    if (!id) throw refusal;
    const Entry& e = entries_.at(*id);
    json link = {{".tag", e.folder ? "folder" : "file"}, {"name", e.name}, {"id", e.id},
                 {"path_lower", lower(pathOf(*id))}, {"link_permissions", {{"can_revoke", true}}}};
    // A second request for the same item is refused, but the error carries the existing link with
    // its url, so the client can use it without another call.
    if (auto existing = links_.find(*id); existing != links_.end()) {
        link["url"] = existing->second;
        throw Refusal{409, "shared_link_already_exists/metadata",
                      json{{".tag", "shared_link_already_exists"},
                           {"shared_link_already_exists", {{".tag", "metadata"}, {"metadata", link}}}}};
    }
    // substr(3) drops the "id:" prefix, and the counter makes the url differ from one given for an
    // item earlier.
    std::string url = "https://www.dropbox.com/scl/fi/" + e.id.substr(3) + "/" + e.name + "?rlkey=k" +
                      std::to_string(++counter_) + "&dl=0";
    links_[*id] = url;
    link["url"] = url;
    return link;
}

// Without a path, or with an empty one, lists the links of the whole account; with a path, the
// link of that item alone, or an empty list when it has none. Everything fits one answer, so
// has_more is false.
json FakeDropbox::listLinks(const json& args) {
    std::lock_guard lock(mutex_);
    json links = json::array();
    std::string path = args.value("path", std::string());
    Refusal refusal;
    if (!path.empty()) {
        auto id = resolve(path, "path", false, refusal);
        if (!id) throw refusal;
        if (auto it = links_.find(*id); it != links_.end())
            links.push_back({{".tag", "file"}, {"url", it->second}, {"id", *id}, {"name", entries_.at(*id).name}});
    } else {
        for (const auto& [id, url] : links_) links.push_back({{".tag", "file"}, {"url", url}, {"id", id}});
    }
    return {{"links", links}, {"has_more", false}};
}

// ---- Content -----------------------------------------------------------------------

void FakeDropbox::download(const json& args, const Request& r, Response& res) {
    std::string bytes;
    json meta;
    {
        std::lock_guard lock(mutex_);
        Refusal refusal;
        auto id = resolve(args["path"].get<std::string>(), "path", false, refusal);
        if (!id) throw refusal;
        const Entry& e = entries_.at(*id);
        if (e.folder) throw Refusal{409, "path/not_file", json{{".tag", "path"}, {"path", {{".tag", "not_file"}}}}};
        bytes = e.content;
        meta = metadataJSON(e);
    }
    res.set_header("Dropbox-API-Result", meta.dump(-1, ' ', true));
    int status = 200;
    std::string range = r.header("Range");
    if (!range.empty()) {
        // "bytes=a-b" or "bytes=a-": the exact bytes, 416 past the end.
        auto dash = range.find('-');
        // Index 6 is just after "bytes=". A range without a first number, such as "bytes=-5",
        // leaves this empty and ends in the 416 below.
        auto first = range.starts_with("bytes=") && dash != std::string::npos
                         ? number(std::string_view(range).substr(6, dash - 6))
                         : std::nullopt;
        // An open end means the last byte: "bytes=2-" on 5 bytes gives 4.
        auto last = dash != std::string::npos && dash + 1 < range.size() ? number(std::string_view(range).substr(dash + 1))
                                                                       : std::optional<int64_t>(int64_t(bytes.size()) - 1);
        const int64_t size = static_cast<int64_t>(bytes.size());
        // An empty file refuses even "bytes=0-", because the first byte must lie below the size.
        if (!first || !last || *first > *last || *first >= size) {
            res.status = 416;
            res.set_header("Content-Range", "bytes */" + std::to_string(size));
            return;
        }
        // An end past the file is cut back, not refused: "bytes=2-99" on 5 bytes answers "bytes
        // 2-4/5" with 3 bytes.
        int64_t end = std::min(*last, size - 1);
        res.set_header("Content-Range",
                       "bytes " + std::to_string(*first) + "-" + std::to_string(end) + "/" + std::to_string(size));
        bytes = bytes.substr(static_cast<size_t>(*first), static_cast<size_t>(end - *first + 1));
        status = 206;
    }
    sendWhole(res, status, std::move(bytes), "application/octet-stream");
}

// Checks the form of a commit without looking at the tree, so finishBatch can run it over a whole
// batch before storing anything.
std::optional<FakeDropbox::Refusal> FakeDropbox::validateCommit(const json& c) const {
    static const std::vector<Field> fields = {{"path", Kind::string, true}, {"mode", Kind::any},
                                              {"autorename", Kind::boolean}, {"client_modified", Kind::string},
                                              {"mute", Kind::boolean},       {"property_groups", Kind::array},
                                              {"strict_conflict", Kind::boolean}, {"content_hash", Kind::string}};
    if (auto problem = checkFields(c, fields)) return Refusal{400, "commit: " + *problem, {}};
    if (auto m = c.find("mode"); m != c.end()) {
        // Three forms pass: the plain strings "add" and "overwrite", the same as an object holding
        // just ".tag", and "update" as an object with the rev string beside the tag. The size
        // tests refuse extra keys.
        bool ok = (m->is_string() && (*m == "add" || *m == "overwrite")) ||
                  (m->is_object() && m->contains(".tag") &&
                   (((*m)[".tag"] == "add" || (*m)[".tag"] == "overwrite") && m->size() == 1)) ||
                  (m->is_object() && m->value(".tag", "") == "update" && m->contains("update") &&
                   (*m)["update"].is_string() && m->size() == 2);
        if (!ok) return Refusal{400, "commit: mode: unknown write mode", {}};
    }
    if (auto t = c.find("client_modified"); t != c.end()) {
        const std::string& s = t->get_ref<const std::string&>();
        int y, mo, d, h, mi, sec;
        char z;
        // Twenty characters is exactly "2024-05-01T12:00:00Z"; the length test turns away
        // fractions of a second and trailing text.
        if (s.size() != 20 || std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &sec, &z) != 7 ||
            z != 'Z')
            return Refusal{400, "commit: client_modified: invalid timestamp", {}};
    }
    return std::nullopt;
}

// Shared by upload, sessionFinish and finishBatch, which hold the mutex. Either returns the file's
// metadata or fills the refusal and returns none.
std::optional<json> FakeDropbox::commit(const json& c, const std::string& bytes, Refusal& refusal) {
    if (auto bad = validateCommit(c)) {
        refusal = *bad;
        return std::nullopt;
    }
    std::string path = c["path"].get<std::string>();
    // An id names an existing file, so it is turned into that file's current path and handled like
    // any other from there on.
    if (path.starts_with("id:")) {
        auto id = resolve(path, "path", false, refusal);
        if (!id) return std::nullopt;
        path = pathOf(*id);
    }
    if (!validPath(path)) {
        refusal = {409, "path/malformed_path", json{{".tag", "path"}, {"path", {{".tag", "malformed_path"}}}}};
        return std::nullopt;
    }
    const json mode = c.value("mode", json("add"));
    const std::string tag = mode.is_string() ? mode.get<std::string>() : mode[".tag"].get<std::string>();
    const bool autorename = c.value("autorename", false);
    // Fills the refusal and yields nullopt, so "return conflict(...)" both records the reason and
    // leaves commit.
    auto conflict = [&](const std::string& kind) {
        refusal = {409, "path/conflict/" + kind,
                   json{{".tag", "path"}, {"path", {{".tag", "conflict"}, {"conflict", {{".tag", kind}}}}}}};
        return std::nullopt;
    };

    std::string parent;
    std::string folder = path.substr(0, path.rfind('/'));
    std::string name = path.substr(path.rfind('/') + 1);
    if (!folder.empty()) {
        auto made = makeFolders(folder, refusal);
        if (!made) return std::nullopt;
        parent = *made;
    }
    auto existing = childNamed(parent, name);
    int64_t used = 0;
    for (const auto& [id, e] : entries_) used += static_cast<int64_t>(e.content.size());
    // The file at the path is counted out because its bytes are to be replaced: with 100
    // allocated, 80 used and 30 of those in the old file, 45 new bytes make 95 and fit. Filling
    // the space exactly is allowed.
    if (existing) used -= static_cast<int64_t>(entries_.at(*existing).content.size());
    if (used + static_cast<int64_t>(bytes.size()) > options_.allocated) {
        refusal = {409, "path/insufficient_space", json{{".tag", "path"}, {"path", {{".tag", "insufficient_space"}}}}};
        return std::nullopt;
    }

    std::optional<std::string> target = existing;
    if (existing) {
        const Entry& e = entries_.at(*existing);
        if (e.folder) return conflict("folder");
        // An update replaces the file just when the client's rev is still the current one, which
        // protects a change made elsewhere in between.
        bool replace = tag == "overwrite" || (tag == "update" && mode["update"] == e.rev);
        // Adding the same bytes again succeeds with no new rev and no event, so a client may
        // repeat an upload whose answer it lost.
        if (tag == "add" && e.content == bytes) return metadataJSON(e);
        if (!replace) {
            if (!autorename) return conflict("file");
            // Tries numbers from 1 until a name is free. The number goes before the last dot:
            // "report.txt" becomes "report (1).txt". A name with no dot, or just a leading one,
            // gets it at the end: ".profile (1)".
            for (int n = 1;; ++n) {
                std::string candidate = [&] {
                    size_t dot = name.rfind('.');
                    std::string suffix = " (" + std::to_string(n) + ")";
                    return dot == std::string::npos || dot == 0 ? name + suffix : name.substr(0, dot) + suffix + name.substr(dot);
                }();
                if (!childNamed(parent, candidate)) {
                    name = candidate;
                    break;
                }
            }
            // Clearing the target leaves the existing file alone and makes the code below create a
            // new entry with its own id.
            target.reset();
        }
    } else if (tag == "update") {
        return conflict("file");
    }
    Entry e;
    // Replacing starts from the stored entry, so id, parent and the name's case stay: writing
    // "/A.TXT" over "/a.txt" keeps "a.txt".
    if (target) {
        e = entries_.at(*target);
    } else {
        e.id = newId();
        e.name = name;
        e.parent = parent;
    }
    e.content = bytes;
    e.rev = newRev();
    e.serverModified = now();
    // A commit without the field clears the time left by the former version.
    e.clientModified = c.contains("client_modified") ? std::optional(c["client_modified"].get<std::string>()) : std::nullopt;
    // The entry and its key under the parent must be stored before logEvent, which is given just
    // the id.
    entries_[e.id] = e;
    kids_[parent][lower(e.name)] = e.id;
    logEvent(e.id);
    return metadataJSON(e);
}

void FakeDropbox::upload(const json& args, const Request& r, Response& res) {
    std::lock_guard lock(mutex_);
    // The limit is 157,286,400 bytes; a body of exactly that size passes.
    if (r.body.size() > 150u * 1024 * 1024) throw Refusal{400, "payload_too_large", {}};
    Refusal refusal;
    auto meta = commit(args, r.body, refusal);
    if (!meta) throw refusal;
    res.set_content(meta->dump(), "application/json");
}

// Finds the session a cursor names and checks its offset. The iterator is fit for use when none is
// returned. Append gets bare errors such as "not_found", while the finishing calls get them
// wrapped as "lookup_failed/not_found".
std::optional<FakeDropbox::Refusal> FakeDropbox::sessionLookup(const json& cursor,
                                                               std::map<std::string, Session>::iterator& it,
                                                               bool forAppend) {
    if (auto problem = checkFields(cursor, {{"session_id", Kind::string, true}, {"offset", Kind::integer, true}}))
        return Refusal{400, "cursor: " + *problem, {}};
    const std::string prefix = forAppend ? "" : "lookup_failed/";
    auto wrap = [&](json inner) {
        return forAppend ? inner : json{{".tag", "lookup_failed"}, {"lookup_failed", inner}};
    };
    it = sessions_.find(cursor["session_id"].get<std::string>());
    if (it == sessions_.end()) return Refusal{409, prefix + "not_found", wrap({{".tag", "not_found"}})};
    // A closed session takes no more bytes but can still be finished, so this check is for
    // appends.
    if (forAppend && it->second.closed) return Refusal{409, prefix + "closed", wrap({{".tag", "closed"}})};
    int64_t size = static_cast<int64_t>(it->second.bytes.size());
    // The offset must equal the bytes already held. With 8 bytes stored, an offset of 4 is refused
    // with correct_offset 8, from which the client can resume. It also keeps a repeated non-empty
    // append from adding its bytes twice.
    if (cursor["offset"].get<int64_t>() != size)
        return Refusal{409, prefix + "incorrect_offset", wrap({{".tag", "incorrect_offset"}, {"correct_offset", size}})};
    return std::nullopt;
}

// The body is the first part of the file and may be empty; "close" seals the session at once, as
// finishBatch requires.
void FakeDropbox::sessionStart(const json& args, const Request& r, Response& res) {
    std::lock_guard lock(mutex_);
    if (r.body.size() > 150u * 1024 * 1024) throw Refusal{400, "payload_too_large", {}};
    std::string id = "pid_upload_session:" + std::to_string(++counter_);
    sessions_[id] = Session{r.body, args.value("close", false)};
    res.set_content(json{{"session_id", id}}.dump(), "application/json");
}

void FakeDropbox::sessionAppend(const json& args, const Request& r, Response& res) {
    std::lock_guard lock(mutex_);
    if (r.body.size() > 150u * 1024 * 1024) throw Refusal{400, "payload_too_large", {}};
    std::map<std::string, Session>::iterator it;
    if (auto refusal = sessionLookup(args["cursor"], it, true)) throw *refusal;
    it->second.bytes += r.body;
    if (args.value("close", false)) it->second.closed = true;
    res.set_content("null", "application/json");
}

void FakeDropbox::sessionFinish(const json& args, const Request& r, Response& res) {
    std::lock_guard lock(mutex_);
    std::map<std::string, Session>::iterator it;
    if (auto refusal = sessionLookup(args["cursor"], it, false)) throw *refusal;
    // The last part is joined in a copy, so a refused commit leaves the session unchanged and the
    // client can finish it again at the same offset.
    std::string bytes = it->second.bytes + r.body;
    Refusal refusal;
    auto meta = commit(args["commit"], bytes, refusal);
    if (!meta) {
        if (refusal.status == 400) throw refusal;
        // Replaces the first segment of the summary with "path". A summary without a slash is kept
        // whole after the prefix, because npos + 1 is 0.
        throw Refusal{409, "path/" + refusal.summary.substr(refusal.summary.find('/') + 1), refusal.error};
    }
    sessions_.erase(it);
    res.set_content(meta->dump(), "application/json");
}

// Commits many sessions in order, with one answer per entry in the same order, so the client
// matches them by position. Entries see the effects of earlier ones: a session named twice is
// not_found the second time.
json FakeDropbox::finishBatch(const json& args) {
    std::lock_guard lock(mutex_);
    const json& list = args["entries"];
    if (list.size() > kMaxBatch) throw Refusal{400, "request body: entries: at most 1000 entries", {}};
    // Entry and commit forms are checked for the whole list first, so a malformed one refuses the
    // call before the loop below stores anything.
    for (const auto& e : list) {
        if (auto problem = checkFields(e, {{"cursor", Kind::object, true}, {"commit", Kind::object, true}}))
            throw Refusal{400, "entries: " + *problem, {}};
        if (auto bad = validateCommit(e["commit"])) throw *bad;
    }
    json out = json::array();
    for (const auto& e : list) {
        // The switch is used up before the session is looked at, so the session stays open and the
        // client can send that entry again.
        if (tooManyWrites_ > 0) {
            --tooManyWrites_;
            out.push_back({{".tag", "failure"}, {"failure", {{".tag", "too_many_write_operations"}}}});
            continue;
        }
        std::map<std::string, Session>::iterator it;
        if (auto refusal = sessionLookup(e["cursor"], it, false)) {
            if (refusal->status == 400) throw *refusal;
            out.push_back({{".tag", "failure"}, {"failure", refusal->error}});
            continue;
        }
        // A batch entry carries no bytes of its own, so the session must have been closed by start
        // or append; sessionFinish has no such need.
        if (!it->second.closed) {
            out.push_back({{".tag", "failure"},
                           {"failure", {{".tag", "lookup_failed"}, {"lookup_failed", {{".tag", "not_closed"}}}}}});
            continue;
        }
        Refusal refusal;
        auto meta = commit(e["commit"], it->second.bytes, refusal);
        if (!meta) {
            out.push_back({{".tag", "failure"}, {"failure", refusal.error}});
            continue;
        }
        // Erased after a successful commit; a failed entry keeps its session for another try.
        sessions_.erase(it);
        json success = *meta;
        success[".tag"] = "success";
        out.push_back(success);
    }
    return {{"entries", out}};
}

}  // namespace tarvel::testing
