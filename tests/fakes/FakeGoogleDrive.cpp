/*
 * Answers Drive v3 requests over HTTP from items held in memory, and lets a test seed those items,
 * look at them and provoke faults. The constructor registers its paths through route(), which
 * wraps latency, the token check and lost answers around a handler; handlers read and change the
 * account under mutex_. files_ holds the items, order_ their order of creation, and changes_ the
 * log that changes() reads, stamped with the time of the latest tick(). Uploads take two stages:
 * openSession() stores a session, then putSession() gathers bytes until finish() turns them into a
 * file.
 */
#include "fakes/FakeGoogleDrive.h"

#include "CloudRecords/DriveFile.h"
#include "CloudRecords/DriveMetadata.h"
#include "Platform/Encoding.h"
#include "fakes/DriveSearch.h"
#include "fakes/FieldSelection.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <thread>

namespace tarvel::testing {

namespace {

using json = nlohmann::json;

// The shapes that "fields" selections are checked against.
const json& userShape() {
    // In these shapes null marks a name with nothing listed below it, and a nested object lists
    // the names below it. Array levels are left out: "files" maps straight to the shape of one
    // file, although the answer holds an array. Each shape is built once, on first use, and then
    // shared by later requests.
    static const json shape = {{"kind", nullptr}, {"displayName", nullptr}, {"emailAddress", nullptr},
                               {"me", nullptr}, {"permissionId", nullptr}, {"photoLink", nullptr}};
    return shape;
}

const json& fileShape() {
    static const json shape = [] {
        json s = json::object();
        // The list is wider than what fileJSON() fills in. driveId and sha1Checksum, for example,
        // are known names here although fileJSON() does not set them.
        for (const char* key : {"kind", "id", "name", "mimeType", "description", "starred", "trashed",
                                "explicitlyTrashed", "parents", "properties", "appProperties", "spaces", "version",
                                "webViewLink", "createdTime", "modifiedTime", "modifiedByMeTime", "viewedByMeTime",
                                "ownedByMe", "shared", "isAppAuthorized", "size", "md5Checksum", "sha1Checksum",
                                "sha256Checksum", "headRevisionId", "quotaBytesUsed", "permissionIds",
                                "originalFilename", "fileExtension", "driveId", "capabilities"})
            s[key] = nullptr;
        // These two hold objects whose inner names can be selected, so they carry the user shape
        // instead of null. "owners" is an array in the answer.
        s["lastModifyingUser"] = userShape();
        s["owners"] = userShape();
        return s;
    }();
    return shape;
}

const json& listShape() {
    static const json shape = {{"kind", nullptr}, {"nextPageToken", nullptr}, {"incompleteSearch", nullptr},
                               {"files", fileShape()}};
    return shape;
}

const json& changeListShape() {
    // The shape of one entry is kept apart from the list around it; its "file" takes the full file
    // shape, so a selection can reach down to changes(file(id)).
    static const json change = {{"kind", nullptr},       {"changeType", nullptr}, {"time", nullptr},
                                {"removed", nullptr},    {"fileId", nullptr},     {"driveId", nullptr},
                                {"file", fileShape()}};
    static const json shape = {{"kind", nullptr}, {"nextPageToken", nullptr}, {"newStartPageToken", nullptr},
                               {"changes", change}};
    return shape;
}

const json& aboutShape() {
    static const json shape = {{"kind", nullptr},
                               {"user", userShape()},
                               {"storageQuota",
                                {{"limit", nullptr}, {"usage", nullptr}, {"usageInDrive", nullptr},
                                 {"usageInDriveTrash", nullptr}}},
                               {"maxUploadSize", nullptr},
                               {"appInstalled", nullptr}};
    return shape;
}

const json& permissionShape() {
    static const json shape = {{"kind", nullptr}, {"id", nullptr},           {"type", nullptr},
                               {"role", nullptr}, {"emailAddress", nullptr}, {"allowFileDiscovery", nullptr}};
    return shape;
}

const json& idsShape() {
    static const json shape = {{"kind", nullptr}, {"space", nullptr}, {"ids", nullptr}};
    return shape;
}

const json& startTokenShape() {
    static const json shape = {{"kind", nullptr}, {"startPageToken", nullptr}};
    return shape;
}

// The selection for answers that show one file when the request has no "fields" parameter.
// answerFile() in putSession() parses it without catching errors, so it must stay a selection that
// parses and fits fileShape().
constexpr const char* kFileDefault = "kind,id,name,mimeType";

// Reads the whole text as a decimal number or gives none: "12x", " 12", "+12" and a value beyond
// int64_t all fail. A leading minus is accepted, so callers that need a non-negative number check
// the sign themselves.
std::optional<int64_t> number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Gives the same empty string for a missing parameter and for one sent empty; where the difference
// matters, callers ask hasQuery() first.
std::string query(const FakeServer::Request& r, const std::string& name) {
    auto it = r.query.find(name);
    return it == r.query.end() ? std::string() : it->second;
}

bool hasQuery(const FakeServer::Request& r, const std::string& name) { return r.query.contains(name); }

// A whole-number parameter within 1...1000, `fallback` when absent; none when invalid.
std::optional<int64_t> boundedCount(const FakeServer::Request& r, const std::string& name, int64_t fallback) {
    // Only a missing parameter gets the fallback. One sent empty, as in "pageSize=", goes on to
    // number(), fails there and is reported as invalid.
    if (!hasQuery(r, name)) return fallback;
    auto n = number(query(r, name));
    if (!n || *n < 1 || *n > 1000) return std::nullopt;
    return n;
}

// Splits at commas, trims spaces and drops empty items: "a, b,,c" gives a, b and c, and an empty
// text gives an empty list.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    // The bound includes text.size() so that a trailing comma, which puts start just past the last
    // character, still makes a legal substr() call that yields an empty item.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!item.empty() && item.front() == ' ') item.erase(item.begin());
        while (!item.empty() && item.back() == ' ') item.pop_back();
        if (!item.empty()) items.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return items;
}

// Takes the path segment after the prefix: "/drive/v3/files/abc/permissions" with the prefix
// "/drive/v3/files/" gives "abc". The path must begin with the prefix, which is not checked here;
// the route patterns see to that.
std::string pathId(const std::string& path, const std::string& prefix) {
    std::string rest = path.substr(prefix.size());
    return rest.substr(0, rest.find('/'));
}

std::string formatTime(SystemTime t) { return DriveMetadata::formatTime(t); }

// A time a client sets, as the service keeps it: to the millisecond.
std::optional<SystemTime> keptTime(const std::string& text) {
    auto t = DriveFile::parseDate(text);
    // Rounds down, so .1239 seconds is kept as .123. patchFile() compares the result with the
    // stored time, so a client that sends back the time it was shown makes no change.
    if (t) t = std::chrono::floor<std::chrono::milliseconds>(*t);
    return t;
}

// A body sent as it stands: chunked, so httplib applies no Range of its own to it.
void sendUnsliced(httplib::Response& res, int status, std::string body, const std::string& contentType) {
    res.status = status;
    // The provider runs after the handler has returned, so the body needs an owner that lives on
    // inside the lambda. A shared pointer also keeps the lambda copyable without copying the text.
    auto data = std::make_shared<std::string>(std::move(body));
    res.set_chunked_content_provider(contentType, [data](size_t offset, httplib::DataSink& sink) {
        // offset counts the bytes already sent. The first call writes the whole body, and done()
        // ends the chunked answer; for an empty body only done() is called.
        if (offset < data->size()) sink.write(data->data() + offset, data->size() - offset);
        sink.done();
        return true;
    });
}

}  // namespace

// --- Set-up ---

FakeGoogleDrive::FakeGoogleDrive() : FakeGoogleDrive(Options()) {}

FakeGoogleDrive::FakeGoogleDrive(Options options) : options_(std::move(options)) {
    // Gives tick() its starting point, cut to milliseconds like every later time. options_.clock
    // is dereferenced here and must be set.
    now_ = std::chrono::time_point_cast<std::chrono::milliseconds>(options_.clock->now());
    {
        std::lock_guard lock(mutex_);
        File root;
        // The id is kept in rootId_ because find() replaces the alias "root" with it and new items
        // go below it by default.
        root.id = rootId_ = newId();
        root.name = "My Drive";
        root.mimeType = folderMimeType;
        root.ownerEmail = options_.email;
        root.createdTime = root.modifiedTime = now_;
        // The root goes into files_ directly and not through insert(). It therefore has no place
        // in order_, which keeps it out of list(), children() and filesBelow(), and its creation
        // leaves no entry in changes_.
        files_[root.id] = root;
    }

    const std::string files = "/drive/v3/files";
    const std::string upload = "/upload/drive/v3/files";
    route("GET", files, true, [this](auto& r, auto& res) { list(r, res); });
    route("POST", files, true, [this](auto& r, auto& res) { create(r, res); });
    route("GET", files + "/generateIds", true, [this](auto& r, auto& res) { generateIds(r, res); });
    route("POST", files + "/[^/]+/permissions", true, [this](auto& r, auto& res) { createPermission(r, res); });
    route("GET", files + "/[^/]+", true, [this](auto& r, auto& res) { getFile(r, res); });
    route("PATCH", files + "/[^/]+", true, [this](auto& r, auto& res) { patchFile(r, res); });
    route("DELETE", files + "/[^/]+", true, [this](auto& r, auto& res) { deleteFile(r, res); });
    route("GET", "/drive/v3/changes/startPageToken", true, [this](auto& r, auto& res) { startPageToken(r, res); });
    route("GET", "/drive/v3/changes", true, [this](auto& r, auto& res) { changes(r, res); });
    route("GET", "/drive/v3/about", true, [this](auto& r, auto& res) { about(r, res); });
    route("POST", upload, true, [this](auto& r, auto& res) { openSession(r, res); });
    route("PATCH", upload + "/[^/]+", true, [this](auto& r, auto& res) { openSession(r, res); });
    // The session address is the credential of its PUTs: no bearer token.
    route("PUT", upload, false, [this](auto& r, auto& res) { putSession(r, res); });
    route("PUT", upload + "/[^/]+", false, [this](auto& r, auto& res) { putSession(r, res); });
    // Started last, once the root exists and all handlers are registered, so that the first
    // request already finds a complete account.
    server_.start();
}

// A download held by stallMediaNext() waits inside its content provider until a release or until
// stopping_ is set. Setting the flag and waking the waiters before server_.stop() lets such a
// provider return instead of waiting for a release that no longer comes.
FakeGoogleDrive::~FakeGoogleDrive() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    mediaChanged_.notify_all();
    server_.stop();
}

// Wraps a handler with the steps shared by the paths: wait for the set latency, check the bearer
// token if the path needs one, run the handler, then drop the answer if loseAnswerNext() asked for
// it. The lock is taken for short stretches only, because the handlers lock mutex_ themselves.
void FakeGoogleDrive::route(const std::string& method, const std::string& pattern, bool authorised,
                            std::function<void(const Request&, Response&)> handler) {
    server_.on(method, pattern, [this, authorised, handler = std::move(handler)](const Request& r, Response& res) {
        std::chrono::milliseconds latency;
        {
            // The value is copied out so that the sleep happens without the lock; otherwise one
            // slow request would hold up the others and the test's own calls.
            std::lock_guard lock(mutex_);
            latency = latency_;
        }
        if (latency.count() > 0) std::this_thread::sleep_for(latency);
        if (authorised) {
            std::string header = r.header("Authorization");
            // 7 is the length of "Bearer ". Another scheme or a missing header leaves the token
            // empty, and an empty token is refused whatever the options say.
            std::string token = header.rfind("Bearer ", 0) == 0 ? header.substr(7) : std::string();
            bool accepted = false;
            {
                std::lock_guard lock(mutex_);
                // The callback, when set, decides alone, and acceptedTokens is then not consulted.
                // It runs with mutex_ held.
                accepted = !token.empty() &&
                           (options_.acceptToken ? options_.acceptToken(token) : options_.acceptedTokens.contains(token));
            }
            if (!accepted) {
                res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
                // A missing header and a token that is not accepted share status 401 but differ in
                // reason: "required" for the first and "authError" for the second.
                refuse(res, {401, header.empty() ? "required" : "authError",
                             header.empty() ? "Login Required." : "Invalid Credentials", "Authorization"});
                return;
            }
        }
        handler(r, res);
        bool lose = false;
        {
            std::lock_guard lock(mutex_);
            // Looked up after the handler, so the request has had its full effect by now. A
            // request refused by the token check returned earlier and does not use up one of the
            // counted losses.
            if (auto it = loseAnswers_.find(r.path); it != loseAnswers_.end()) {
                lose = true;
                if (--it->second <= 0) loseAnswers_.erase(it);
            }
        }
        if (lose) {
            // The change is made; the answer never arrives.
            res.status = 200;
            res.body.clear();
            // A provider that returns false makes httplib give up on the answer, so the client
            // sees a broken connection after a change that did take place. This is the case in
            // which a client must find out for itself whether its request worked.
            res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink&) { return false; });
        }
    });
}

// Builds the body for faults that failNext() hands to the server. refuse() builds the same
// structure but can also name the parameter or header at fault.
std::string FakeGoogleDrive::errorBody(int status, const std::string& reason, const std::string& message) {
    json error = {{"domain", "global"}, {"reason", reason}, {"message", message}};
    return json{{"error", {{"code", status}, {"message", message}, {"errors", json::array({error})}}}}.dump();
}

// Writes an error answer in the Drive layout. An empty location leaves out both location keys;
// "Authorization" is marked as a header and any other name as a parameter. Handlers return
// straight after the call, since the answer is then complete.
void FakeGoogleDrive::refuse(Response& res, const Refusal& refusal) {
    json error = {{"domain", "global"}, {"reason", refusal.reason}, {"message", refusal.message}};
    if (!refusal.location.empty()) {
        error["location"] = refusal.location;
        error["locationType"] = refusal.location == "Authorization" ? "header" : "parameter";
    }
    json body = {{"error", {{"code", refusal.status}, {"message", refusal.message}, {"errors", json::array({error})}}}};
    sendUnsliced(res, refusal.status, body.dump(), "application/json; charset=UTF-8");
}

// --- State (REQUIRES: mutex_ held) ---

std::string FakeGoogleDrive::newId() {
    // A counter value of 7 gives "1Fk", 29 zeros and a 7, which is 33 characters. The largest
    // counter has 20 digits and so stays within the 30 padded ones, and the text fits the buffer
    // with its end mark.
    char text[40];
    std::snprintf(text, sizeof text, "1Fk%030llu", static_cast<unsigned long long>(++counter_));
    return text;
}

// Moves the account's time on and returns it. Each result is later than the one before, even if
// the clock stands still or runs backwards: with now_ at 5000 ms and the clock at 5000 ms or less,
// the result is 5001 ms. Call it before logChange(), which stamps its entry with now_.
SystemTime FakeGoogleDrive::tick() {
    // Google keeps milliseconds.
    const SystemTime now = std::chrono::time_point_cast<std::chrono::milliseconds>(options_.clock->now());
    now_ = std::max(now, now_ + std::chrono::milliseconds(1));
    return now_;
}

// Resolves the alias "root" and returns a pointer into files_, or null for an unknown id. The
// pointer is good only while mutex_ is held and the item is not erased. Visibility is not
// considered here; findFor() adds that.
FakeGoogleDrive::File* FakeGoogleDrive::find(const std::string& id) {
    auto it = files_.find(id == "root" ? rootId_ : id);
    return it == files_.end() ? nullptr : &it->second;
}

const FakeGoogleDrive::File* FakeGoogleDrive::find(const std::string& id) const {
    auto it = files_.find(id == "root" ? rootId_ : id);
    return it == files_.end() ? nullptr : &it->second;
}

// Tells whether the request's token may see the whole drive. Without the callback the answer is
// false. The result is handed to findFor() and visible(), and an upload session stores it because
// its PUTs carry no token.
bool FakeGoogleDrive::wholeDrive(const Request& r) const {
    const std::string header = r.header("Authorization");
    return options_.wholeDrive && header.rfind("Bearer ", 0) == 0 && options_.wholeDrive(header.substr(7));
}

// An item the token may not see gives null just like one that does not exist, so callers answer
// 404 to both and do not reveal the difference.
FakeGoogleDrive::File* FakeGoogleDrive::findFor(const std::string& id, bool wholeDrive) {
    File* f = find(id);
    return f && visible(*f, wholeDrive) ? f : nullptr;
}

// An item counts as trashed if it or an ancestor has the flag. A file in folder A, with A inside
// trashed folder B, is in the trash although its own flag is false. Only the first parent is
// followed, a parent that is not in files_ ends the walk, and the depth limit stops it if parents
// form a loop.
bool FakeGoogleDrive::inTrash(const File& file) const {
    const File* f = &file;
    for (int depth = 0; f && depth < 1000; ++depth) {
        if (f->trashed) return true;
        f = f->parents.empty() ? nullptr : find(f->parents.front());
    }
    return false;
}

// Builds the full answer for a file; the handlers then cut it down with the selection from
// fieldsFor(). Because inTrash() looks up ancestors in files_, mutex_ must be held. 64-bit numbers
// such as version and size are sent as strings, as Drive does.
json FakeGoogleDrive::fileJSON(const File& f) const {
    json user = {{"kind", "drive#user"}, {"me", f.lastModifiedByMe},
                 {"displayName", f.lastModifiedByMe ? "Fake User" : "Someone Else"},
                 {"emailAddress", f.lastModifiedByMe ? options_.email : f.ownerEmail}};
    json owner = {{"kind", "drive#user"}, {"me", f.ownedByMe}, {"emailAddress", f.ownerEmail},
                  {"displayName", f.ownedByMe ? "Fake User" : "Someone Else"}};
    json j = {{"kind", "drive#file"},
              {"id", f.id},
              {"name", f.name},
              {"mimeType", f.mimeType},
              {"starred", false},
              {"trashed", inTrash(f)},
              {"explicitlyTrashed", f.trashed},
              {"spaces", json::array({"drive"})},
              {"version", std::to_string(f.version)},
              {"createdTime", formatTime(f.createdTime)},
              {"modifiedTime", formatTime(f.modifiedTime)},
              {"ownedByMe", f.ownedByMe},
              {"shared", !f.permissions.empty() || !f.ownedByMe},
              {"isAppAuthorized", f.byThisApp},
              {"lastModifyingUser", user},
              {"owners", json::array({owner})}};
    // Empty lists are left out altogether instead of being sent as empty values, so a client has
    // to cope with a missing key.
    if (!f.parents.empty()) j["parents"] = f.parents;
    if (!f.appProperties.empty()) j["appProperties"] = f.appProperties;
    // Folders and items without content get no size or checksum, which is how a client can tell
    // that there is nothing to download.
    if (!f.isFolder() && f.hasContent()) {
        j["size"] = std::to_string(f.content.size());
        j["md5Checksum"] = f.md5Hex;
        j["quotaBytesUsed"] = std::to_string(f.content.size());
    }
    return j;
}

// Counts the content of the user's own files, trashed ones included, since they stay in files_
// until they are deleted. Files owned by someone else cost nothing.
int64_t FakeGoogleDrive::usageLocked() const {
    int64_t used = 0;
    for (const auto& [id, f] : files_)
        if (f.ownedByMe) used += static_cast<int64_t>(f.content.size());
    return used;
}

void FakeGoogleDrive::logChange(const std::string& id) { changes_.push_back({id, now_}); }

// Adds a finished file to files_, order_ and changes_ together. order_ and files_ must stay in
// step, because list(), children() and filesBelow() look up each id of order_ with at(), which
// throws for a missing one. The id is copied first, since the file is moved away before the id is
// used again.
std::string FakeGoogleDrive::insert(File file) {
    std::string id = file.id;
    order_.push_back(id);
    files_[id] = std::move(file);
    logChange(id);
    return id;
}

// Applies a patch of properties: a string sets a key, null removes it, and keys that are not
// mentioned stay. Returns false for a value of another type or for a pair that is too long,
// counting the bytes of key and value together. A null patch changes nothing and succeeds.
bool FakeGoogleDrive::mergeProperties(std::map<std::string, std::string>& properties, const json& changes) {
    if (changes.is_null()) return true;
    if (!changes.is_object()) return false;
    // The whole patch is checked before anything is written, so a bad last entry cannot leave the
    // earlier ones applied.
    for (const auto& [key, value] : changes.items()) {
        if (!value.is_null() && !value.is_string()) return false;
        if (value.is_string() && key.size() + value.get_ref<const std::string&>().size() > maxPropertyBytes) return false;
    }
    for (const auto& [key, value] : changes.items()) {
        if (value.is_null()) {
            properties.erase(key);
        } else {
            properties[key] = value.get<std::string>();
        }
    }
    return true;
}

// Checks types and the date format without touching the account. m must be a JSON object. A null
// value passes like a missing key. Parents and id are left to the callers, because new files and
// overwrites treat them differently.
std::optional<FakeGoogleDrive::Refusal> FakeGoogleDrive::checkMetadata(const json& m) {
    for (const char* key : {"name", "mimeType", "modifiedTime"}) {
        auto it = m.find(key);
        if (it != m.end() && !it->is_null() && !it->is_string()) return Refusal{400, "invalid", "Invalid Value", key};
    }
    if (auto t = m.find("modifiedTime"); t != m.end() && t->is_string() && !DriveFile::parseDate(t->get<std::string>()))
        return Refusal{400, "invalid", "Invalid Value", "modifiedTime"};
    // A trial run on an empty map: only the verdict on types and lengths is wanted, and the map is
    // thrown away.
    std::map<std::string, std::string> scratch;
    if (!mergeProperties(scratch, m.value("appProperties", json())))
        return Refusal{400, "invalid", "Invalid Value", "appProperties"};
    return std::nullopt;
}

// An empty body needs no content type. Otherwise the type must be application/json once its
// parameters are cut off and its case is ignored, so "Application/JSON; charset=UTF-8" passes.
std::optional<FakeGoogleDrive::Refusal> FakeGoogleDrive::checkJSONBody(const Request& r) {
    if (r.body.empty()) return std::nullopt;
    std::string type = r.header("Content-Type");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    if (type == "application/json") return std::nullopt;
    return Refusal{400, "badContent", "Unsupported content with type: " + (type.empty() ? "(none)" : type), ""};
}

// Checks the metadata of a new file and fills f, but does not store it. openSession() calls it
// only for the verdict and drops f; create() and finish() pass f to insert(). On a refusal f may
// be half filled and must not be used. It needs mutex_, as it reads files_ and draws an id and a
// time.
std::optional<FakeGoogleDrive::Refusal> FakeGoogleDrive::describeNewFile(const json& m, const std::string& mime,
                                                                         bool wholeDrive, File& f) {
    if (auto refusal = checkMetadata(m)) return refusal;
    f.name = m.contains("name") && m["name"].is_string() ? m["name"].get<std::string>() : "Untitled";
    f.mimeType = m.contains("mimeType") && m["mimeType"].is_string() ? m["mimeType"].get<std::string>() : mime;
    // The default when "parents" is missing, null or an empty array.
    f.parents = {rootId_};
    if (auto parents = m.find("parents"); parents != m.end() && !parents->is_null()) {
        if (!parents->is_array() || parents->size() > 1)
            return Refusal{403, "cannotAddParent", "Increasing the number of parents is not allowed.", ""};
        if (!parents->empty()) {
            const File* parent =
                parents->front().is_string() ? findFor(parents->front().get<std::string>(), wholeDrive) : nullptr;
            if (!parent) return Refusal{404, "notFound", "File not found: " + parents->front().dump() + ".", "fileId"};
            if (!parent->isFolder()) return Refusal{400, "invalid", "The parent is not a folder.", "parents"};
            if (!parent->canEdit)
                return Refusal{403, "insufficientFilePermissions",
                               "The user does not have sufficient permissions for this file.", ""};
            // Takes the id from the parent that was found, not the text that was sent, since the
            // client may have written "root" and stored parents are compared by their real id.
            f.parents = {parent->id};
        }
    }
    mergeProperties(f.appProperties, m.value("appProperties", json()));
    f.id = newId();
    // A client may choose an id only from those handed out by generateIds(). One that already
    // belongs to a file gives 409, which tells a client repeating a lost request that its first
    // attempt worked; an id never handed out gives 400. The reservation is not removed here, as
    // this may be only a trial run.
    if (auto id = m.find("id"); id != m.end() && !id->is_null()) {
        std::string wanted = id->is_string() ? id->get<std::string>() : std::string();
        if (files_.contains(wanted)) return Refusal{409, "duplicate", "A file already exists with the provided ID.", ""};
        if (!reservedIds_.contains(wanted)) return Refusal{400, "invalid", "The provided file ID is not usable.", "id"};
        f.id = wanted;
    }
    f.ownerEmail = options_.email;
    f.createdTime = f.modifiedTime = tick();
    // checkMetadata() has already parsed this text successfully, so the optional holds a value.
    // createdTime keeps the time from tick().
    if (auto t = m.find("modifiedTime"); t != m.end() && t->is_string())
        f.modifiedTime = *keptTime(t->get<std::string>());
    return std::nullopt;
}

// Erases an item and the user's own items below it, level by level. Items of other owners stay,
// even though their parent is gone. id is copied into the list before anything is erased, so the
// caller may pass a reference to the id inside the file itself. Call tick() first; all entries
// logged here share its time.
void FakeGoogleDrive::removeTree(const std::string& id) {
    std::vector<std::string> doomed{id};
    // The list grows while it is walked: each item found is later searched for children of its
    // own. An index is used because push_back() can move the elements.
    for (size_t i = 0; i < doomed.size(); ++i)
        for (const auto& [childId, f] : files_)
            if (std::find(f.parents.begin(), f.parents.end(), doomed[i]) != f.parents.end() && f.ownedByMe)
                doomed.push_back(childId);
    for (const auto& gone : doomed) {
        files_.erase(gone);
        order_.erase(std::remove(order_.begin(), order_.end(), gone), order_.end());
        logChange(gone);
    }
}

// --- Seeding and inspection ---

std::string FakeGoogleDrive::addFolder(NewItem item) {
    // A folder is a file with the folder type and no content, so addFile() does the rest,
    // including the locking.
    item.mimeType = folderMimeType;
    item.content.clear();
    return addFile(std::move(item));
}

// Puts an item straight into the account without the checks a request goes through: the parent is
// stored as given and need not exist. An item not owned by the user also loses edit rights and
// counts as last modified by someone else.
std::string FakeGoogleDrive::addFile(NewItem item) {
    std::lock_guard lock(mutex_);
    File f;
    f.id = newId();
    f.name = std::move(item.name);
    f.mimeType = std::move(item.mimeType);
    f.parents = {item.parent.value_or(rootId_)};
    f.appProperties = std::move(item.appProperties);
    f.content = std::move(item.content);
    f.md5Hex = hexEncode(md5(f.content));
    f.ownedByMe = f.lastModifiedByMe = f.canEdit = item.ownedByMe;
    f.ownerEmail = item.ownedByMe ? options_.email : "someone.else@example.test";
    f.trashed = item.trashed;
    f.byThisApp = item.byThisApp;
    // The argument of value_or() is evaluated even when createdTime is given, so the clock moves
    // on either way and the logged change gets a fresh time. Only the file's own times are then
    // the ones asked for.
    f.createdTime = f.modifiedTime = item.createdTime.value_or(tick());
    return insert(std::move(f));
}

// Returns a copy made under the lock, so what the caller holds does not change when later requests
// alter the file.
std::optional<FakeGoogleDrive::File> FakeGoogleDrive::file(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const File* f = find(id);
    if (!f) return std::nullopt;
    return *f;
}

// Lists direct children in order of creation, trashed ones included. The parent is compared with
// the stored text, so the alias "root" is not resolved here.
std::vector<FakeGoogleDrive::File> FakeGoogleDrive::children(const std::string& parent) const {
    std::lock_guard lock(mutex_);
    std::vector<File> out;
    for (const auto& id : order_) {
        const File& f = files_.at(id);
        if (std::find(f.parents.begin(), f.parents.end(), parent) != f.parents.end()) out.push_back(f);
    }
    return out;
}

// Counts the files at any depth below a folder, without the folders themselves. A trashed item is
// skipped, and with a trashed folder everything below it, because the folder is not put on the
// stack.
int FakeGoogleDrive::filesBelow(const std::string& folder) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    std::vector<std::string> folders{folder};
    // Folders still to be searched wait on a stack, which avoids recursion. The id is moved out
    // before pop_back() destroys its element.
    while (!folders.empty()) {
        const std::string parent = std::move(folders.back());
        folders.pop_back();
        for (const auto& id : order_) {
            const File& f = files_.at(id);
            if (f.trashed || std::find(f.parents.begin(), f.parents.end(), parent) == f.parents.end()) continue;
            if (f.isFolder()) folders.push_back(f.id);
            else ++n;
        }
    }
    return n;
}

void FakeGoogleDrive::trashElsewhere(const std::string& id) { setTrashedElsewhere(id, true); }

void FakeGoogleDrive::restoreElsewhere(const std::string& id) { setTrashedElsewhere(id, false); }

// Changes the trash flag as if another client had done it: no token or rights are checked, and the
// change shows up in the change log and in the version. modifiedTime stays as it is. An unknown id
// is ignored.
void FakeGoogleDrive::setTrashedElsewhere(const std::string& id, bool trashed) {
    std::lock_guard lock(mutex_);
    if (File* f = find(id)) {
        f->trashed = trashed;
        ++f->version;
        tick();
        logChange(f->id);
    }
}

// Gives an item a further parent, a state that requests cannot bring about because create() and
// patchFile() refuse more than one. It lets a test show a client a file that sits in two folders.
void FakeGoogleDrive::addParentElsewhere(const std::string& id, const std::string& parent) {
    std::lock_guard lock(mutex_);
    if (File* f = find(id)) {
        f->parents.push_back(parent);
        ++f->version;
        tick();
        logChange(f->id);
    }
}

void FakeGoogleDrive::removeElsewhere(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (find(id)) {
        // removeTree() logs its entries with now_, so the time must move on first.
        tick();
        removeTree(id);
    }
}

// Replaces the content as another user would. The checksum is computed anew so that it matches the
// bytes, and the cleared lastModifiedByMe makes fileJSON() name someone other than the user as the
// last editor.
void FakeGoogleDrive::editElsewhere(const std::string& id, const std::string& content) {
    std::lock_guard lock(mutex_);
    if (File* f = find(id)) {
        f->content = content;
        f->md5Hex = hexEncode(md5(content));
        ++f->version;
        f->modifiedTime = tick();
        f->lastModifiedByMe = false;
        logChange(f->id);
    }
}

// Works on the token set, so it has no effect on requests while the acceptToken callback in the
// options is set. The same holds for rejectToken().
void FakeGoogleDrive::acceptToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    options_.acceptedTokens.insert(token);
}

void FakeGoogleDrive::rejectToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    options_.acceptedTokens.erase(token);
}

// Reads the session id from the address that openSession() sent as Location. Gives none for an
// unknown session, and 0 once the upload is complete, because finish() moves the bytes into the
// file.
std::optional<int64_t> FakeGoogleDrive::sessionPersisted(const std::string& sessionURL) const {
    size_t at = sessionURL.find("upload_id=");
    if (at == std::string::npos) return std::nullopt;
    std::lock_guard lock(mutex_);
    // 10 is the length of "upload_id=". All the text after it is taken as the id, which works
    // because openSession() puts that parameter last.
    auto it = sessions_.find(sessionURL.substr(at + 10));
    if (it == sessions_.end()) return std::nullopt;
    return static_cast<int64_t>(it->second.received.size());
}

size_t FakeGoogleDrive::openSessions() const {
    std::lock_guard lock(mutex_);
    // A session stays in the map after it completes or expires, so both kinds have to be left out
    // of the count.
    return static_cast<size_t>(std::count_if(sessions_.begin(), sessions_.end(), [](const auto& s) {
        return !s.second.fileId && s.second.deadStatus == 0;
    }));
}

int64_t FakeGoogleDrive::usage() const {
    std::lock_guard lock(mutex_);
    return usageLocked();
}

// --- Switches ---

void FakeGoogleDrive::setStorageLimit(std::optional<int64_t> limit) {
    std::lock_guard lock(mutex_);
    options_.storageLimit = limit;
}

// Compared with the bytes of completed uploads when a session opens with an announced size.
// Sessions already open are not stopped by it.
void FakeGoogleDrive::setDailyUploadLimit(std::optional<int64_t> limit) {
    std::lock_guard lock(mutex_);
    dailyUploadLimit_ = limit;
}

void FakeGoogleDrive::setMaxPageSize(std::optional<int> size) {
    std::lock_guard lock(mutex_);
    maxPageSize_ = size;
}

void FakeGoogleDrive::setIgnoreRange(bool ignore) {
    std::lock_guard lock(mutex_);
    ignoreRange_ = ignore;
}

// The next `times` downloads break off after `bytes` bytes of their body. The count is in bytes
// sent, not in file positions: with a range of 100-199 and a cut at 50, the client receives bytes
// 100 to 149.
void FakeGoogleDrive::cutMediaNext(size_t bytes, int times) {
    std::lock_guard lock(mutex_);
    cutAfter_ = bytes;
    cutTimes_ = times;
}

// Holds the next download once it has sent `bytes` bytes. The usual order is this call, then the
// download on another thread, then waitForMediaStall(), and at the end releaseMedia().
void FakeGoogleDrive::stallMediaNext(size_t bytes) {
    std::lock_guard lock(mutex_);
    stallAfter_ = bytes;
}

// Returns true as soon as a download is being held, also when it stalled before this call, and
// false when the time runs out first.
bool FakeGoogleDrive::waitForMediaStall(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return mediaChanged_.wait_for(lock, limit, [&] { return mediaStalled_; });
}

void FakeGoogleDrive::releaseMedia() {
    {
        std::lock_guard lock(mutex_);
        // A counter and not a flag: a stalled download waits for a value other than the one it saw
        // when it stopped. A release made before the stall therefore does not let it go on.
        ++mediaReleases_;
    }
    mediaChanged_.notify_all();
}

void FakeGoogleDrive::loseAnswerNext(const std::string& path, int times) {
    std::lock_guard lock(mutex_);
    // Repeated calls add up: two calls with 1 lose two answers on that path.
    loseAnswers_[path] += times;
}

// Applies once, to the next chunk that gets as far as being stored, and makes the session keep
// fewer bytes than were sent.
void FakeGoogleDrive::keepAtMostNext(int64_t bytes) {
    std::lock_guard lock(mutex_);
    keepAtMost_ = bytes;
}

// Only unfinished sessions are marked. A finished one goes on answering with its file. A status of
// 0 means alive, so pass a real error status.
void FakeGoogleDrive::expireUploadSessions(int status) {
    std::lock_guard lock(mutex_);
    for (auto& [id, session] : sessions_)
        if (!session.fileId) session.deadStatus = status;
}

void FakeGoogleDrive::setLatency(std::chrono::milliseconds latency) {
    std::lock_guard lock(mutex_);
    latency_ = latency;
}

// Hands the fault to the server itself and not to the handlers here. An empty message is replaced
// by the reason, and Retry-After is sent only when a number of seconds is given.
void FakeGoogleDrive::failNext(const std::string& path, int status, const std::string& reason,
                               const std::string& message, std::optional<int> retryAfterSeconds, int times) {
    FakeServer::Fault fault;
    fault.status = status;
    fault.body = errorBody(status, reason, message.empty() ? reason : message);
    fault.contentType = "application/json; charset=UTF-8";
    if (retryAfterSeconds) fault.headers.emplace("Retry-After", std::to_string(*retryAfterSeconds));
    fault.times = times;
    server_.failNext(path, fault);
}

// --- Answers ---

namespace {

void sendJSON(httplib::Response& res, int status, const json& body) {
    sendUnsliced(res, status, body.dump(), "application/json; charset=UTF-8");
}

}  // namespace

// Reads and checks the "fields" parameter against the shape of the method's answer. When it
// returns none, the refusal has already been written and the caller only has to return. A null
// default makes the parameter compulsory, as about() does; a parameter sent empty is refused in
// the same way.
std::optional<FieldSelection> FakeGoogleDrive::fieldsFor(const Request& r, Response& res, const json& shape,
                                                       const char* defaultFields) {
    std::string text = hasQuery(r, "fields") ? query(r, "fields") : std::string(defaultFields ? defaultFields : "");
    if (text.empty()) {
        refuse(res, {400, "required", "The 'fields' parameter is required for this method.", "fields"});
        return std::nullopt;
    }
    try {
        FieldSelection selection = FieldSelection::parse(text);
        if (auto bad = selection.mismatch(shape)) {
            refuse(res, {400, "invalidParameter", "Invalid field selection " + *bad, "fields"});
            return std::nullopt;
        }
        return selection;
    } catch (const FieldSelection::Invalid&) {
        refuse(res, {400, "invalidParameter", "Invalid field selection " + text, "fields"});
        return std::nullopt;
    }
}

// Answers one page of a search: the parameters are checked first without the lock, then the
// visible files are filtered, sorted and cut to the page. The search runs anew for each page, so
// an item that appears or goes between two requests can shift the later pages.
void FakeGoogleDrive::list(const Request& r, Response& res) {
    auto fields = fieldsFor(r, res, listShape(), "kind,nextPageToken,incompleteSearch,files(kind,id,name,mimeType)");
    if (!fields) return;
    std::optional<DriveSearch> search;
    if (hasQuery(r, "q")) {
        try {
            search = DriveSearch::parse(query(r, "q"));
        } catch (const DriveSearch::Invalid&) {
            return refuse(res, {400, "invalid", "Invalid Value", "q"});
        }
    }
    auto pageSizeParam = boundedCount(r, "pageSize", 100);
    if (!pageSizeParam) return refuse(res, {400, "invalid", "Invalid Value", "pageSize"});
    int64_t pageSize = *pageSizeParam;
    struct Key {
        std::string name;
        bool descending;
    };
    std::vector<Key> keys;
    // Each item is a name with an optional "asc" or "desc": "folder,modifiedTime desc" gives two
    // keys, the second one descending. Without "orderBy" the list is empty and the order of
    // creation remains.
    for (const auto& item : splitList(query(r, "orderBy"))) {
        Key key{item.substr(0, item.find(' ')), false};
        if (size_t space = item.find(' '); space != std::string::npos) {
            std::string direction = item.substr(space + 1);
            if (direction != "desc" && direction != "asc") return refuse(res, {400, "invalid", "Invalid Value", "orderBy"});
            key.descending = direction == "desc";
        }
        if (key.name != "createdTime" && key.name != "modifiedTime" && key.name != "name" && key.name != "folder")
            return refuse(res, {400, "invalid", "Invalid Value", "orderBy"});
        keys.push_back(key);
    }
    // A page token belongs to its query: another query with it is refused.
    const std::string tokenTag = hexEncode(sha256(query(r, "q") + "\n" + query(r, "orderBy"))).substr(0, 12);
    size_t offset = 0;
    if (hasQuery(r, "pageToken")) {
        std::string token = query(r, "pageToken");
        size_t dot = token.find('.');
        std::optional<int64_t> n;
        // A token looks like "p100." followed by the tag. Here dot is 4, so the three characters
        // from position 1 give the offset 100. Letter, number and tag are all checked in the next
        // condition.
        if (dot != std::string::npos) n = number(token.substr(1, dot - 1));
        if (token.empty() || token[0] != 'p' || !n || *n < 0 || token.substr(dot + 1) != tokenTag)
            return refuse(res, {400, "invalid", "Invalid Value", "pageToken"});
        offset = static_cast<size_t>(*n);
    }

    std::lock_guard lock(mutex_);
    const bool whole = wholeDrive(r);
    // These pointers lead into files_, so the lock is kept until the page has been turned into
    // text.
    std::vector<const File*> found;
    for (const auto& id : order_) {
        const File& f = files_.at(id);
        if (!visible(f, whole)) continue;
        DriveSearch::Subject subject{f.name, f.mimeType, inTrash(f), f.parents, f.ownedByMe, f.ownerEmail,
                                     f.appProperties, f.createdTime, f.modifiedTime};
        if (!search || search->matches(subject)) found.push_back(&f);
    }
    // The first key in which two files differ decides. "folder" puts folders first, and names are
    // compared byte by byte, so "B" comes before "a". The sort is stable, so files equal in all
    // keys keep their order of creation and the pages stay consistent.
    std::stable_sort(found.begin(), found.end(), [&](const File* a, const File* b) {
        for (const auto& key : keys) {
            int order = 0;
            if (key.name == "createdTime") order = a->createdTime < b->createdTime ? -1 : b->createdTime < a->createdTime ? 1 : 0;
            if (key.name == "modifiedTime")
                order = a->modifiedTime < b->modifiedTime ? -1 : b->modifiedTime < a->modifiedTime ? 1 : 0;
            if (key.name == "name") order = a->name.compare(b->name) < 0 ? -1 : a->name.compare(b->name) > 0 ? 1 : 0;
            if (key.name == "folder") order = a->isFolder() == b->isFolder() ? 0 : a->isFolder() ? -1 : 1;
            if (key.descending) order = -order;
            if (order != 0) return order < 0;
        }
        return false;
    });
    // The cap from setMaxPageSize() shortens the page without an error, so a client must follow
    // nextPageToken and not judge by the number of files it got.
    size_t size = static_cast<size_t>(maxPageSize_ ? std::min<int64_t>(pageSize, *maxPageSize_) : pageSize);
    json body = {{"kind", "drive#fileList"}, {"incompleteSearch", false}, {"files", json::array()}};
    for (size_t i = offset; i < found.size() && i < offset + size; ++i) body["files"].push_back(fileJSON(*found[i]));
    // With 5 matches and a page size of 2, the tokens carry the offsets 2 and 4, and the third
    // page has none. An offset past the end gives an empty page without a token.
    if (offset + size < found.size()) body["nextPageToken"] = "p" + std::to_string(offset + size) + "." + tokenTag;
    sendJSON(res, 200, fields->apply(body));
}

// Creates a file from metadata alone, with no content; content comes through an upload session.
void FakeGoogleDrive::create(const Request& r, Response& res) {
    auto fields = fieldsFor(r, res, fileShape(), kFileDefault);
    if (!fields) return;
    if (auto refusal = checkJSONBody(r)) return refuse(res, *refusal);
    // Exceptions are switched off, so broken JSON gives a discarded value. That is not an object,
    // and the one check below covers both bad syntax and a body such as "[]".
    json body = json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
    if (!body.is_object()) return refuse(res, {400, "parseError", "Parse Error", ""});

    std::lock_guard lock(mutex_);
    File f;
    if (auto refusal = describeNewFile(body, "application/octet-stream", wholeDrive(r), f)) return refuse(res, *refusal);
    // The id is in use from now on. For an id made by describeNewFile() this removes nothing.
    reservedIds_.erase(f.id);
    std::string id = insert(std::move(f));
    sendJSON(res, 200, fields->apply(fileJSON(files_.at(id))));
}

// Hands out ids that describeNewFile() later accepts as the "id" of a new file. They stay reserved
// until a file is made with them, and they come from the same counter as all other ids, so they
// cannot clash.
void FakeGoogleDrive::generateIds(const Request& r, Response& res) {
    auto fields = fieldsFor(r, res, idsShape(), "*");
    if (!fields) return;
    auto countParam = boundedCount(r, "count", 10);
    if (!countParam) return refuse(res, {400, "invalid", "Invalid Value", "count"});
    int64_t count = *countParam;
    if (hasQuery(r, "space") && query(r, "space") != "drive") return refuse(res, {400, "invalid", "Invalid Value", "space"});
    if (hasQuery(r, "type") && query(r, "type") != "files" && query(r, "type") != "shortcuts")
        return refuse(res, {400, "invalid", "Invalid Value", "type"});
    std::lock_guard lock(mutex_);
    json ids = json::array();
    for (int64_t i = 0; i < count; ++i) {
        std::string id = newId();
        reservedIds_.insert(id);
        ids.push_back(id);
    }
    sendJSON(res, 200, fields->apply(json{{"kind", "drive#generatedIds"}, {"space", "drive"}, {"ids", ids}}));
}

void FakeGoogleDrive::getFile(const Request& r, Response& res) {
    const std::string id = pathId(r.path, "/drive/v3/files/");
    std::string alt = hasQuery(r, "alt") ? query(r, "alt") : "json";
    if (alt != "json" && alt != "media") return refuse(res, {400, "invalid", "Invalid Value", "alt"});
    // Must come before the lock below, as media() locks mutex_ itself. It also comes before the
    // field selection, which plays no part in a download.
    if (alt == "media") return media(id, r, res);
    auto fields = fieldsFor(r, res, fileShape(), kFileDefault);
    if (!fields) return;
    std::lock_guard lock(mutex_);
    const File* f = findFor(id, wholeDrive(r));
    if (!f) return refuse(res, {404, "notFound", "File not found: " + id + ".", "fileId"});
    sendJSON(res, 200, fields->apply(fileJSON(*f)));
}

// Changes metadata and parents of a file. The edits are made to a copy and stored only at the end,
// so a refusal at any point leaves the file as it was. A request that changes nothing still gets
// the file as its answer, but adds no version and no change entry.
void FakeGoogleDrive::patchFile(const Request& r, Response& res) {
    const std::string id = pathId(r.path, "/drive/v3/files/");
    auto fields = fieldsFor(r, res, fileShape(), kFileDefault);
    if (!fields) return;
    if (auto refusal = checkJSONBody(r)) return refuse(res, *refusal);
    json body = json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
    if (!body.is_object()) return refuse(res, {400, "parseError", "Parse Error", ""});

    std::lock_guard lock(mutex_);
    const bool whole = wholeDrive(r);
    File* f = findFor(id, whole);
    if (!f) return refuse(res, {404, "notFound", "File not found: " + id + ".", "fileId"});
    const Refusal noRights{403, "insufficientFilePermissions", "The user does not have sufficient permissions for this file.", ""};
    if (!f->canEdit) return refuse(res, noRights);

    File changed = *f;
    // A key with a value of the wrong type falls through to the last branch and is refused like an
    // unknown name; "name": null is an example.
    for (const auto& [key, value] : body.items()) {
        if (key == "name" && value.is_string()) {
            changed.name = value.get<std::string>();
        } else if (key == "mimeType" && value.is_string()) {
            changed.mimeType = value.get<std::string>();
        } else if (key == "appProperties") {
            if (!mergeProperties(changed.appProperties, value))
                return refuse(res, {400, "invalid", "Invalid Value", "appProperties"});
        } else if (key == "trashed" && value.is_boolean()) {
            // Only the owner can put an item into the trash.
            if (value.get<bool>() && !f->ownedByMe) return refuse(res, noRights);
            // Taking an item out of the trash needs only the edit rights checked above, while
            // putting it in also needs ownership.
            changed.trashed = value.get<bool>();
        } else if (key == "modifiedTime" && value.is_string()) {
            auto parsed = keptTime(value.get<std::string>());
            if (!parsed) return refuse(res, {400, "invalid", "Invalid Value", "modifiedTime"});
            changed.modifiedTime = *parsed;
        } else if ((key == "description" && value.is_string()) || (key == "starred" && value.is_boolean())) {
            // Accepted and not kept: nothing reads them back.
        } else if (key == "parents" || key == "id") {
            return refuse(res, {403, "fieldNotWritable",
                                "The resource body includes fields which are not directly writable.", key});
        } else {
            return refuse(res, {400, "badRequest", "Invalid JSON payload received. Unknown name \"" + key + "\".", ""});
        }
    }
    // Removal comes before adding, so a move from A to B ends with one parent: {A} becomes {} and
    // then {B}. With addParents alone the result would be {A, B}, which the size check below
    // refuses.
    for (const auto& gone : splitList(query(r, "removeParents")))
        changed.parents.erase(std::remove(changed.parents.begin(), changed.parents.end(), gone), changed.parents.end());
    for (const auto& added : splitList(query(r, "addParents"))) {
        // The new parent must be visible to this token, or the request ends like one for a missing
        // file.
        const File* parent = findFor(added, whole);
        if (!parent) return refuse(res, {404, "notFound", "File not found: " + added + ".", "fileId"});
        if (!parent->isFolder()) return refuse(res, {400, "invalid", "The parent is not a folder.", "addParents"});
        // A folder cannot go below itself.
        for (const File* p = parent; p; p = p->parents.empty() ? nullptr : find(p->parents.front()))
            if (p->id == f->id) return refuse(res, {400, "invalid", "A folder cannot be moved into itself.", "addParents"});
        // Adding a parent the file already has is no error and makes no second entry.
        if (std::find(changed.parents.begin(), changed.parents.end(), parent->id) == changed.parents.end())
            changed.parents.push_back(parent->id);
    }
    if (changed.parents.size() > 1)
        return refuse(res, {403, "cannotAddParent", "Increasing the number of parents is not allowed.", ""});

    // Compares only what this method can change and keep. A repeated request, or one that carries
    // just a description, counts as no change.
    const bool same = changed.name == f->name && changed.mimeType == f->mimeType &&
                      changed.appProperties == f->appProperties && changed.trashed == f->trashed &&
                      changed.modifiedTime == f->modifiedTime && changed.parents == f->parents;
    if (!same) {
        ++changed.version;
        changed.lastModifiedByMe = true;
        // Moves the time for the log entry only. The file's modifiedTime changes here only if the
        // client sent one.
        tick();
        *f = std::move(changed);
        logChange(f->id);
    }
    sendJSON(res, 200, fields->apply(fileJSON(*f)));
}

// Deletes for good, without a stop in the trash, and takes the user's own items below a folder
// with it. The root is reported as not found, since the account cannot do without it. Success is a
// 204 without a body.
void FakeGoogleDrive::deleteFile(const Request& r, Response& res) {
    const std::string id = pathId(r.path, "/drive/v3/files/");
    std::lock_guard lock(mutex_);
    const File* f = findFor(id, wholeDrive(r));
    if (!f || f->id == rootId_) return refuse(res, {404, "notFound", "File not found: " + id + ".", "fileId"});
    if (!f->ownedByMe)
        return refuse(res, {403, "insufficientFilePermissions",
                            "The user does not have sufficient permissions for this file.", ""});
    tick();
    removeTree(f->id);
    res.status = 204;
}

// Adds a permission, which makes fileJSON() report the file as shared. Role and type must both be
// present and known, and for a user or group an address is demanded too, though it is neither
// stored nor sent back.
void FakeGoogleDrive::createPermission(const Request& r, Response& res) {
    const std::string id = pathId(r.path, "/drive/v3/files/");
    auto fields = fieldsFor(r, res, permissionShape(), "kind,id,type,role");
    if (!fields) return;
    if (auto refusal = checkJSONBody(r)) return refuse(res, *refusal);
    json body = json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
    if (!body.is_object()) return refuse(res, {400, "parseError", "Parse Error", ""});
    static const std::set<std::string> roles{"owner", "organizer", "fileOrganizer", "writer", "commenter", "reader"};
    static const std::set<std::string> types{"user", "group", "domain", "anyone"};
    std::string role = body.value("role", std::string());
    std::string type = body.value("type", std::string());
    if (role.empty()) return refuse(res, {400, "required", "Permission role is required.", "permission.role"});
    if (type.empty()) return refuse(res, {400, "required", "Permission type is required.", "permission.type"});
    if (!roles.contains(role)) return refuse(res, {400, "invalid", "Invalid Value", "permission.role"});
    if (!types.contains(type)) return refuse(res, {400, "invalid", "Invalid Value", "permission.type"});
    if ((type == "user" || type == "group") && !body.contains("emailAddress"))
        return refuse(res, {400, "required", "Permission email address is required.", "permission.emailAddress"});

    std::lock_guard lock(mutex_);
    File* f = findFor(id, wholeDrive(r));
    if (!f) return refuse(res, {404, "notFound", "File not found: " + id + ".", "fileId"});
    if (!f->canEdit)
        return refuse(res, {403, "insufficientFilePermissions",
                            "The user does not have sufficient permissions for this file.", ""});
    // "anyone" always gets the same id, so a second such grant replaces the first, for example
    // when the role changes from reader to writer. Other types draw a new id and are added beside
    // the existing ones.
    Permission p{type == "anyone" ? "anyoneWithLink" : newId(), type, role};
    auto same = std::find_if(f->permissions.begin(), f->permissions.end(), [&](const Permission& q) { return q.id == p.id; });
    if (same != f->permissions.end()) {
        *same = p;
    } else {
        f->permissions.push_back(p);
    }
    ++f->version;
    tick();
    logChange(f->id);
    json answer = {{"kind", "drive#permission"}, {"id", p.id}, {"type", p.type}, {"role", p.role}};
    if (type == "anyone") answer["allowFileDiscovery"] = false;
    sendJSON(res, 200, fields->apply(answer));
}

// The token is the position, counted from 1, of the next change to be logged. With 5 changes
// logged it is "6", so changes() called with it shows only what happens afterwards.
void FakeGoogleDrive::startPageToken(const Request& r, Response& res) {
    auto fields = fieldsFor(r, res, startTokenShape(), "*");
    if (!fields) return;
    std::lock_guard lock(mutex_);
    sendJSON(res, 200,
             fields->apply(json{{"kind", "drive#startPageToken"}, {"startPageToken", std::to_string(changes_.size() + 1)}}));
}

// Reads the change log from a token onwards. A token is a position in changes_ counted from 1 and
// stays valid, because entries are only ever appended. The answer carries either nextPageToken,
// when more is to come, or newStartPageToken, to be kept for the next poll.
void FakeGoogleDrive::changes(const Request& r, Response& res) {
    auto fields = fieldsFor(
        r, res, changeListShape(),
        "kind,nextPageToken,newStartPageToken,changes(kind,changeType,time,removed,fileId,file(kind,id,name,mimeType))");
    if (!fields) return;
    if (!hasQuery(r, "pageToken")) return refuse(res, {400, "required", "Required parameter: pageToken", "pageToken"});
    auto pageSizeParam = boundedCount(r, "pageSize", 100);
    if (!pageSizeParam) return refuse(res, {400, "invalid", "Invalid Value", "pageSize"});
    int64_t pageSize = *pageSizeParam;
    if (hasQuery(r, "spaces") && query(r, "spaces") != "drive") return refuse(res, {400, "invalid", "Invalid Value", "spaces"});
    const bool myDriveOnly = query(r, "restrictToMyDrive") == "true";

    std::lock_guard lock(mutex_);
    auto start = number(query(r, "pageToken"));
    // One past the end is allowed: it is the token of a client that is up to date, and gives an
    // empty list.
    if (!start || *start < 1 || *start > static_cast<int64_t>(changes_.size()) + 1)
        return refuse(res, {400, "invalid", "Invalid Value", "pageToken"});
    // One entry per file, at its latest change, showing the file as it is now.
    std::map<std::string, size_t> latest;
    // Later entries overwrite earlier ones. For a log of A, B, A this gives A at 2 and B at 1, so
    // entry 0 is passed over and the client sees B, then A.
    for (size_t i = 0; i < changes_.size(); ++i) latest[changes_[i].fileId] = i;
    const bool whole = wholeDrive(r);
    // Decides whether entry i is shown: it must be the latest for its file, not concern the root,
    // and the file must be visible. A file that is gone is reported in any case, because there is
    // nothing left to test for visibility or ownership.
    auto reported = [&](size_t i) {
        if (latest[changes_[i].fileId] != i || changes_[i].fileId == rootId_) return false;
        const File* f = find(changes_[i].fileId);
        if (f && !visible(*f, whole)) return false;
        return !(myDriveOnly && f && !f->ownedByMe);
    };
    if (maxPageSize_) pageSize = std::min<int64_t>(pageSize, *maxPageSize_);
    json list = json::array();
    size_t i = static_cast<size_t>(*start - 1);
    // The page size limits the entries shown, not the positions passed, so i can move much further
    // than the list grows.
    for (; i < changes_.size() && static_cast<int64_t>(list.size()) < pageSize; ++i) {
        if (!reported(i)) continue;
        const Change& c = changes_[i];
        json change = {{"kind", "drive#change"}, {"changeType", "file"}, {"time", formatTime(c.time)}, {"fileId", c.fileId}};
        const File* f = find(c.fileId);
        // "removed" means that the item no longer exists. A trashed file is still there, so it is
        // reported with removed false and its trash state inside "file".
        change["removed"] = f == nullptr;
        if (f) change["file"] = fileJSON(*f);
        list.push_back(std::move(change));
    }
    while (i < changes_.size() && !reported(i)) ++i;
    json body = {{"kind", "drive#changeList"}, {"changes", list}};
    // The step above has skipped entries that would not be shown. If only such entries are left,
    // the client gets the new start token at once instead of a further, empty page.
    if (i < changes_.size()) {
        body["nextPageToken"] = std::to_string(i + 1);
    } else {
        body["newStartPageToken"] = std::to_string(changes_.size() + 1);
    }
    sendJSON(res, 200, fields->apply(body));
}

// No default selection is passed, so a request without "fields" is refused.
void FakeGoogleDrive::about(const Request& r, Response& res) {
    auto fields = fieldsFor(r, res, aboutShape(), nullptr);
    if (!fields) return;
    std::lock_guard lock(mutex_);
    int64_t used = usageLocked();
    int64_t inTrashBytes = 0;
    for (const auto& [id, f] : files_)
        if (f.ownedByMe && inTrash(f)) inTrashBytes += static_cast<int64_t>(f.content.size());
    json quota = {{"usage", std::to_string(used)}, {"usageInDrive", std::to_string(used)},
                  {"usageInDriveTrash", std::to_string(inTrashBytes)}};
    // Without a storage limit the key is missing, which a client has to read as no limit.
    if (options_.storageLimit) quota["limit"] = std::to_string(*options_.storageLimit);
    json body = {{"kind", "drive#about"},
                 {"user", {{"kind", "drive#user"}, {"displayName", "Fake User"}, {"emailAddress", options_.email},
                           {"me", true}, {"permissionId", "00000000000000000001"}}},
                 {"storageQuota", quota},
                 {"maxUploadSize", "5242880000000"},
                 {"appInstalled", true}};
    sendJSON(res, 200, fields->apply(body));
}

// Serves the content of a file, whole or as one range, and carries out the cuts and stalls a test
// has asked for. The lock covers only the preparation. The bytes are sent by a provider that runs
// later, so everything it needs is copied out first.
void FakeGoogleDrive::media(const std::string& id, const Request& r, Response& res) {
    std::unique_lock lock(mutex_);
    const File* f = findFor(id, wholeDrive(r));
    if (!f) return refuse(res, {404, "notFound", "File not found: " + id + ".", "fileId"});
    if (f->isFolder() || !f->hasContent())
        return refuse(res, {403, "fileNotDownloadable",
                            "Only files with binary content can be downloaded. Use Export with Docs Editors files.", "alt"});
    const int64_t size = static_cast<int64_t>(f->content.size());
    size_t cut = std::string::npos;
    // Cut and stall are used up here, by the first download that finds a file with content, even
    // if its range is then refused. Requests that fail earlier leave them for the next one.
    if (cutTimes_ > 0) {
        --cutTimes_;
        cut = cutAfter_;
    }
    const std::optional<size_t> stallAt = std::exchange(stallAfter_, std::nullopt);

    int status = 200;
    int64_t first = 0, last = size - 1;
    std::string range = r.header("Range");
    // A range in another unit, a list of ranges or a range that cannot be read is ignored, and the
    // whole file is sent with 200.
    if (!range.empty() && !ignoreRange_ && range.rfind("bytes=", 0) == 0 && range.find(',') == std::string::npos) {
        std::string rangeText = range.substr(6);
        size_t dash = rangeText.find('-');
        auto a = dash == std::string::npos ? std::nullopt : number(rangeText.substr(0, dash));
        auto b = dash == std::string::npos ? std::nullopt : number(rangeText.substr(dash + 1));
        // At least one end must be given, and the ends must not be reversed. "bytes=-" and
        // "bytes=5-3" are therefore ignored and not answered with 416.
        bool valid = dash != std::string::npos && (a || b) && (!a || !b || *a <= *b);
        if (valid) {
            if (!a) {  // the last b bytes
                // For a file of 1000 bytes, "bytes=-200" gives 800-999, "bytes=900-" gives
                // 900-999, "bytes=900-2000" is cut to 900-999, and "bytes=1000-" is refused with
                // 416. A suffix longer than the file gives all of it.
                first = std::max<int64_t>(size - *b, 0);
            } else {
                first = *a;
                if (b) last = std::min(*b, size - 1);
            }
            if (first >= size || (!a && *b == 0)) {
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                return refuse(res, {416, "requestedRangeNotSatisfiable", "Request range not satisfiable", "Range"});
            }
            status = 206;
            res.set_header("Content-Range",
                           "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
        }
    }
    const std::string mimeType = f->mimeType;
    // From here on f is not used any more: once the lock is released, another request may change
    // or erase the file while this answer is still being sent.
    auto data = std::make_shared<std::string>(size == 0 ? std::string() : f->content.substr(first, last - first + 1));
    lock.unlock();
    res.status = status;
    // offset counts within the copied slice, so cut and stall positions are relative to the start
    // of the answer. Each call sends one piece or ends the answer; returning false drops the
    // connection.
    res.set_chunked_content_provider(mimeType, [this, data, cut, stallAt](size_t offset, httplib::DataSink& sink) {
        if (offset >= cut) return false;  // cut short: the connection drops
        if (stallAt && offset == *stallAt) {
            std::unique_lock lock(mutex_);
            // Remembered under the lock, before the stall is announced, so a release made right
            // after waitForMediaStall() returns is sure to change the value this thread compares
            // with.
            uint64_t seen = mediaReleases_;
            mediaStalled_ = true;
            mediaChanged_.notify_all();
            mediaChanged_.wait(lock, [&] { return mediaReleases_ != seen || stopping_; });
            mediaStalled_ = false;
            if (stopping_) return false;
        }
        size_t end = data->size();
        if (cut < end) end = cut;
        // Ends the piece exactly at the stall position, so that a later call arrives with offset
        // equal to it. With a stall at 100000, the pieces are 0 to 65535 and 65536 to 99999, and
        // then the wait begins.
        if (stallAt && offset < *stallAt && *stallAt < end) end = *stallAt;
        end = std::min(end, offset + 65536);
        if (offset < end) {
            sink.write(data->data() + offset, end - offset);
            return true;
        }
        if (offset >= data->size()) sink.done();
        return true;
    });
}

// --- Resumable uploads ---

void FakeGoogleDrive::openSession(const Request& r, Response& res) {
    if (query(r, "uploadType") != "resumable")
        return refuse(res, {400, "badRequest", "Only resumable uploads are served here.", "uploadType"});
    auto fields = fieldsFor(r, res, fileShape(), kFileDefault);
    if (!fields) return;
    if (auto refusal = checkJSONBody(r)) return refuse(res, *refusal);
    json metadata = json::parse(r.body.empty() ? "{}" : r.body, nullptr, false);
    if (!metadata.is_object()) return refuse(res, {400, "parseError", "Parse Error", ""});
    std::optional<int64_t> declared;
    // The announced size is optional. Without it the limits below are not checked at this stage,
    // and the total is learned from the Content-Range of a PUT.
    if (std::string length = r.header("X-Upload-Content-Length"); !length.empty()) {
        declared = number(length);
        if (!declared || *declared < 0) return refuse(res, {400, "badRequest", "Invalid X-Upload-Content-Length.", ""});
    }
    const bool overwrite = r.path != "/upload/drive/v3/files";
    const std::string target = overwrite ? pathId(r.path, "/upload/drive/v3/files/") : std::string();

    std::lock_guard lock(mutex_);
    const bool whole = wholeDrive(r);
    const Refusal noRights{403, "insufficientFilePermissions", "The user does not have sufficient permissions for this file.", ""};
    int64_t replaced = 0;
    if (overwrite) {
        const File* f = findFor(target, whole);
        if (!f) return refuse(res, {404, "notFound", "File not found: " + target + ".", "fileId"});
        if (!f->canEdit) return refuse(res, noRights);
        if (f->isFolder()) return refuse(res, {400, "badRequest", "A folder holds no content.", ""});
        if (metadata.contains("parents") || metadata.contains("id"))
            return refuse(res, {403, "fieldNotWritable", "The resource body includes fields which are not directly writable.", ""});
        if (auto refusal = checkMetadata(metadata)) return refuse(res, *refusal);
        replaced = static_cast<int64_t>(f->content.size());
    } else {
        // A trial run to refuse bad metadata before any bytes are sent. The result is dropped, and
        // finish() describes the file again, since the parent may be gone or the id taken by then.
        File described;
        if (auto refusal = describeNewFile(metadata, "application/octet-stream", whole, described))
            return refuse(res, *refusal);
    }
    // An overwrite frees the old content. With a limit of 1000, 900 in use and an old size of 300,
    // a new content of 350 gives 900 - 300 + 350 = 950 and fits, while a new file of 350 would
    // need 1250 and is refused.
    if (declared && options_.storageLimit && usageLocked() - replaced + *declared > *options_.storageLimit)
        return refuse(res, {403, "storageQuotaExceeded", "The user's Drive storage quota has been exceeded.", ""});
    if (declared && dailyUploadLimit_ && uploadedToday_ + *declared > *dailyUploadLimit_)
        return refuse(res, {403, "uploadLimitExceeded", "The user has exceeded their daily upload limit.", ""});

    Session session;
    if (overwrite) session.target = find(target)->id;
    session.metadata = metadata;
    session.declared = declared;
    // The PUTs carry no token, so the visibility and the field selection that apply to this
    // request are stored for use in finish() and in the final answer.
    session.wholeDrive = whole;
    session.fields = query(r, "fields");
    std::string mime = r.header("X-Upload-Content-Type");
    // Serves as the type of a new file only if the metadata names none, because describeNewFile()
    // prefers the metadata.
    session.mime = !mime.empty() ? mime : metadata.value("mimeType", std::string("application/octet-stream"));
    std::string sessionId = "s" + newId();
    sessions_[sessionId] = std::move(session);
    res.status = 200;
    // The path is repeated from the request, so a session for an overwrite gets an address with
    // the file id, which the second PUT route serves. upload_id stays last, as sessionPersisted()
    // relies on it.
    res.set_header("Location", baseURL() + r.path + "?uploadType=resumable&upload_id=" + sessionId);
}

// Second stage of an upload: turns the gathered bytes into a new file or new content. All refusals
// come before the bytes are moved out of the session, so after one of them the session still holds
// its bytes and a client can ask again to complete it. fileId and created are set only on success.
std::optional<FakeGoogleDrive::Refusal> FakeGoogleDrive::finish(Session& session, std::string& fileId, bool& created) {
    const int64_t size = static_cast<int64_t>(session.received.size());
    const json& m = session.metadata;
    File* existing = session.target ? find(*session.target) : nullptr;
    // The target can have been deleted since the session was opened.
    if (session.target && !existing) return Refusal{404, "notFound", "File not found: " + *session.target + ".", "fileId"};
    int64_t replaced = existing ? static_cast<int64_t>(existing->content.size()) : 0;
    // Checked again with the real size, because other uploads may have filled the account since,
    // or the session was opened without a size.
    if (options_.storageLimit && usageLocked() - replaced + size > *options_.storageLimit)
        return Refusal{403, "storageQuotaExceeded", "The user's Drive storage quota has been exceeded.", ""};

    File f;
    if (existing) {
        // Works on a copy that replaces the stored file in one step at the end. Rights, owner,
        // parents and creation time carry over, and only the keys present in the metadata are
        // changed.
        f = *existing;
        ++f.version;
        if (auto n = m.find("name"); n != m.end() && n->is_string()) f.name = n->get<std::string>();
        if (auto t = m.find("mimeType"); t != m.end() && t->is_string()) f.mimeType = t->get<std::string>();
        if (auto props = m.find("appProperties"); props != m.end()) mergeProperties(f.appProperties, *props);
        if (auto t = m.find("modifiedTime"); t != m.end() && t->is_string())
            if (auto parsed = keptTime(t->get<std::string>())) f.modifiedTime = *parsed;
    } else {
        if (auto refusal = describeNewFile(m, session.mime, session.wholeDrive, f)) return refusal;
        // Only now is a reserved id used up. If two sessions were opened with the same id, the
        // first to finish gets it and the other is refused with 409.
        reservedIds_.erase(f.id);
    }
    if (existing && !m.contains("modifiedTime")) f.modifiedTime = tick();
    f.content = std::move(session.received);
    f.md5Hex = hexEncode(md5(f.content));
    session.received.clear();
    f.lastModifiedByMe = true;
    uploadedToday_ += size;
    created = !existing;
    fileId = f.id;
    // Marks the session as finished. putSession() then answers any further PUT with this file
    // instead of taking more bytes.
    session.fileId = f.id;
    if (existing) {
        *existing = std::move(f);
        logChange(fileId);
    } else {
        insert(std::move(f));
    }
    return std::nullopt;
}

void FakeGoogleDrive::putSession(const Request& r, Response& res) {
    std::unique_lock lock(mutex_);
    auto it = sessions_.find(query(r, "upload_id"));
    if (it == sessions_.end()) return refuse(res, {404, "notFound", "Upload session not found.", "upload_id"});
    Session& session = it->second;
    if (session.deadStatus != 0)
        return refuse(res, {session.deadStatus, session.deadStatus == 410 ? "gone" : "notFound",
                            "The upload session has expired.", ""});

    // The stored selection passed fieldsFor() when the session was opened, so parsing it again
    // does not throw. It is empty only if the client sent none. The file must exist, which the
    // callers ensure.
    auto answerFile = [&](int status) {
        std::string text = session.fields.empty() ? kFileDefault : session.fields;
        sendJSON(res, status, FieldSelection::parse(text).apply(fileJSON(*find(*session.fileId))));
    };
    // A client whose last answer was lost repeats its request and gets the file with 200, without
    // a second file being made. If the file has been deleted in the meantime, the answer is 404.
    if (session.fileId) {
        if (!find(*session.fileId)) return refuse(res, {404, "notFound", "File not found.", "fileId"});
        return answerFile(200);
    }

    // "bytes a-b/T", "bytes */T", "bytes a-b/*"
    const std::string header = r.header("Content-Range");
    const Refusal unreadable{400, "badRequest", "Failed to parse Content-Range header.", ""};
    if (header.rfind("bytes ", 0) != 0 || header.find('/') == std::string::npos) return refuse(res, unreadable);
    std::string span = header.substr(6, header.find('/') - 6);
    std::string totalText = header.substr(header.find('/') + 1);
    std::optional<int64_t> total;
    if (totalText != "*") {
        total = number(totalText);
        if (!total || *total < 0) return refuse(res, unreadable);
    }
    // Once the total is known it is fixed: later requests must repeat it or send "*".
    if (total && session.declared && *total != *session.declared)
        return refuse(res, {400, "badRequest", "The total size does not match the announced size.", ""});
    if (total) session.declared = total;

    int64_t held = static_cast<int64_t>(session.received.size());
    auto incomplete = [&] {
        res.status = 308;
        // With 262144 bytes held the header is "bytes=0-262143", and the client goes on at 262144.
        // With nothing held there is no header, which means start from 0.
        if (!session.received.empty()) res.set_header("Range", "bytes=0-" + std::to_string(session.received.size() - 1));
    };
    auto complete = [&] {
        std::string fileId;
        bool created = false;
        if (auto refusal = finish(session, fileId, created)) return refuse(res, *refusal);
        answerFile(created ? 201 : 200);
    };

    if (span == "*") {
        if (!r.body.empty()) return refuse(res, unreadable);
        if (session.declared && held == *session.declared) return complete();
        return incomplete();
    }
    size_t dash = span.find('-');
    auto first = dash == std::string::npos ? std::nullopt : number(span.substr(0, dash));
    auto last = dash == std::string::npos ? std::nullopt : number(span.substr(dash + 1));
    if (!first || !last || *first < 0 || *last < *first) return refuse(res, unreadable);
    // Both ends of the span are included: "bytes 0-99/200" announces 100 bytes.
    if (static_cast<int64_t>(r.body.size()) != *last - *first + 1)
        return refuse(res, {400, "badRequest", "The body length does not match the Content-Range header.", ""});
    if (session.declared && *last >= *session.declared) return refuse(res, unreadable);
    // A chunk may start at or before the end of the bytes held, but not beyond it, since that
    // would leave a gap. The message tells the client both offsets.
    if (*first > held)
        return refuse(res, {400, "badRequest",
                            "Invalid request. According to the Content-Range header, the upload offset is " +
                                std::to_string(*first) + " byte(s), which exceeds already uploaded size of " +
                                std::to_string(held) + " byte(s).",
                            ""});

    std::string_view fresh = std::string_view(r.body).substr(static_cast<size_t>(held - *first));
    if (keepAtMost_) {
        // The limit is taken away in the same step, so it acts on one chunk, and a negative value
        // counts as 0.
        fresh = fresh.substr(0, static_cast<size_t>(std::max<int64_t>(*std::exchange(keepAtMost_, std::nullopt), 0)));
    }
    session.received.append(fresh);
    const int64_t end = static_cast<int64_t>(session.received.size());
    // Tested before the rounding below, because the last chunk may have any length and must be
    // kept whole.
    if (session.declared && end == *session.declared) return complete();
    // A chunk that does not end the upload is kept in whole multiples of 256 KiB.
    const int64_t kept = std::max(held, end / chunkGranularity * chunkGranularity);
    session.received.resize(static_cast<size_t>(kept));
    incomplete();
}

}  // namespace tarvel::testing
