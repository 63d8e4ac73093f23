/*
 * Answers Dropbox API calls from an account held in memory, using one HTTP server for RPC calls
 * and another for content calls. The constructor ties each endpoint to a field list and a handler;
 * the wrappers check token, content type and arguments before the handler runs, and turn a thrown
 * Refusal into an error answer. Items are stored by id with a link to their parent, while kids_
 * finds them by lowercased name, so the two maps must change together. Paths are derived from
 * those links on demand. The tree helpers take no lock and rely on the caller holding the mutex.
 */
#include "fakes/FakeDropbox.h"

#include "fakes/FakeOAuthServer.h"

#include "Platform/Encoding.h"
#include "Platform/UnicodeText.h"
#include "Platform/Url.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace tarvel::testing {

namespace {

using json = nlohmann::json;

std::string lower(const std::string& s) { return lowercased(s); }

// Must agree with the constructor's registrations, because the fault switches use it to pick the
// server. The batch finish shares the upload_session prefix but is registered as an RPC call,
// hence the exception.
bool onContentHost(const std::string& endpoint) {
    return endpoint == "files/download" || endpoint == "files/upload" ||
           (endpoint.starts_with("files/upload_session/") && endpoint != "files/upload_session/finish_batch_v2");
}

// "a/b/c" pieces of a display path "/a/b/c"; none when malformed.
std::optional<std::vector<std::string>> components(const std::string& path) {
    // The root, written as an empty path, counts as malformed here, so a caller that accepts the
    // root has to deal with it first.
    if (path.empty() || path[0] != '/' || path.back() == '/') return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 1;
    // For "/a/b" the first round takes "a" and moves start to 3; the second finds no further
    // slash, takes "b" and stops. "/a//b" is refused because its middle part is empty.
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        // The bytes are read as unsigned because, where char is signed, the bytes of non-ASCII
        // UTF-8 text would be negative and pass for control characters.
        for (unsigned char c : part)
            if (c < 0x20) return std::nullopt;
        if (!isValidUTF8(part)) return std::nullopt;
        parts.push_back(part);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// A text without a slash comes back whole, as npos + 1 wraps round to 0.
std::string lastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

// Chunked, so the HTTP library applies no Range of its own (error bodies included).
void FakeDropbox::sendWhole(httplib::Response& res, int status, std::string body, const std::string& type) {
    res.status = status;
    // The provider runs after this function has returned, so it shares ownership of the body
    // instead of referring to a local.
    auto data = std::make_shared<std::string>(std::move(body));
    res.set_chunked_content_provider(type, [data](size_t offset, httplib::DataSink& sink) {
        if (offset < data->size()) sink.write(data->data() + offset, data->size() - offset);
        sink.done();
        return true;
    });
}

namespace {

// A summary as Dropbox writes it: the tags, then "/" and a few characters.
json errorBody(const std::string& summary, const json& error) {
    return {{"error_summary", summary + "/.."}, {"error", error}};
}

// {".tag": a, a: {".tag": b, ...}} from "a/b/...".
json nestedTags(const std::string& tags) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t slash = tags.find('/', start);
        parts.push_back(tags.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // Built from the innermost tag outwards: "path/conflict/file" starts as {".tag": "file"}, is
    // wrapped under "conflict" and then under "path". With a single tag the loop does not run.
    json value = {{".tag", parts.back()}};
    for (size_t i = parts.size() - 1; i-- > 0;) value = {{".tag", parts[i]}, {parts[i], value}};
    return value;
}

}  // namespace

std::string FakeDropbox::contentHash(const std::string& bytes) {
    std::string digests;
    // Each 4 MiB block is hashed on its own, and the joined raw digests are hashed again. 5 MiB
    // makes two blocks, so the outer hash covers 64 bytes; empty content has no blocks and gives
    // the hash of an empty text.
    for (size_t at = 0; at < bytes.size(); at += 4'194'304) digests += sha256(std::string_view(bytes).substr(at, 4'194'304));
    return hexEncode(sha256(digests));
}

FakeDropbox::FakeDropbox() : FakeDropbox(Options()) {}

FakeDropbox::FakeDropbox(Options options) : options_(std::move(options)) {
    // The short names keep the field tables readable. A third value of true in a table row makes
    // the field required, and X switches off the type check for that field.
    const Kind S = Kind::string, B = Kind::boolean, I = Kind::integer, O = Kind::object, A = Kind::array, X = Kind::any;
    rpc("users/get_current_account", {}, [this](const json&) {
        return json{{"account_id", options_.accountId},
                    {"name", {{"given_name", "Test"}, {"surname", "User"}, {"display_name", "Test User"}}},
                    {"email", options_.email},
                    {"email_verified", true},
                    {"disabled", false},
                    {"account_type", {{".tag", "basic"}}}};
    });
    rpc("users/get_space_usage", {}, [this](const json&) {
        std::lock_guard lock(mutex_);
        // Summed afresh from the stored contents, so no running total has to be kept in step with
        // uploads and deletions.
        int64_t total = 0;
        for (const auto& [id, e] : entries_) total += static_cast<int64_t>(e.content.size());
        return json{{"used", total}, {"allocation", {{".tag", "individual"}, {"allocated", options_.allocated}}}};
    });
    // One table serves both files/list_folder and files/list_folder/get_latest_cursor, so a change
    // here affects the two alike.
    std::vector<Field> listFields = {{"path", S, true},          {"recursive", B},
                                     {"include_media_info", B},  {"include_deleted", B},
                                     {"include_has_explicit_shared_members", B},
                                     {"include_mounted_folders", B}, {"limit", I},
                                     {"shared_link", O},          {"include_property_groups", X},
                                     {"include_non_downloadable_files", B}};
    rpc("files/list_folder", listFields, [this](const json& a) { return listFolder(a); });
    rpc("files/list_folder/continue", {{"cursor", S, true}}, [this](const json& a) { return listContinue(a); });
    rpc("files/list_folder/get_latest_cursor", listFields, [this](const json& a) { return latestCursor(a); });
    rpc("files/get_metadata",
        {{"path", S, true}, {"include_media_info", B}, {"include_deleted", B}, {"include_has_explicit_shared_members", B},
         {"include_property_groups", X}},
        [this](const json& a) { return getMetadata(a); });
    rpc("files/create_folder_v2", {{"path", S, true}, {"autorename", B}}, [this](const json& a) { return createFolder(a); });
    rpc("files/create_folder_batch", {{"paths", A, true}, {"autorename", B}, {"force_async", B}},
        [this](const json& a) { return createFolderBatch(a); });
    rpc("files/create_folder_batch/check", {{"async_job_id", S, true}},
        [this](const json& a) { return checkFolderBatch(a); });
    rpc("files/move_v2",
        {{"from_path", S, true}, {"to_path", S, true}, {"allow_shared_folder", B}, {"autorename", B},
         {"allow_ownership_transfer", B}},
        [this](const json& a) { return move(a); });
    rpc("files/delete_v2", {{"path", S, true}, {"parent_rev", S}}, [this](const json& a) { return remove(a); });
    rpc("files/upload_session/finish_batch_v2", {{"entries", A, true}}, [this](const json& a) { return finishBatch(a); });
    rpc("sharing/create_shared_link_with_settings", {{"path", S, true}, {"settings", O}},
        [this](const json& a) { return createLink(a); });
    rpc("sharing/list_shared_links", {{"path", S}, {"cursor", S}, {"direct_only", B}},
        [this](const json& a) { return listLinks(a); });

    // The true marks a download: such a call may leave out its content type but must not carry a
    // body.
    contentCall("files/download", {{"path", S, true}, {"rev", S}}, true,
                [this](const json& a, const Request& r, Response& res) { download(a, r, res); });
    std::vector<Field> commitFields = {{"path", S, true}, {"mode", X},           {"autorename", B},
                                       {"client_modified", S}, {"mute", B},      {"property_groups", A},
                                       {"strict_conflict", B}, {"content_hash", S}};
    contentCall("files/upload", commitFields, false,
                [this](const json& a, const Request& r, Response& res) { upload(a, r, res); });
    contentCall("files/upload_session/start", {{"close", B}, {"session_type", X}, {"content_hash", S}}, false,
                [this](const json& a, const Request& r, Response& res) { sessionStart(a, r, res); });
    contentCall("files/upload_session/append_v2", {{"cursor", O, true}, {"close", B}, {"content_hash", S}}, false,
                [this](const json& a, const Request& r, Response& res) { sessionAppend(a, r, res); });
    contentCall("files/upload_session/finish", {{"cursor", O, true}, {"commit", O, true}, {"content_hash", S}}, false,
                [this](const json& a, const Request& r, Response& res) { sessionFinish(a, r, res); });
    // These two routes go to the OAuth server without passing authorised(), since they are
    // registered directly. The plain pointer is kept in the handlers, so that server has to live
    // as long as this one serves requests.
    if (FakeOAuthServer* tokens = options_.tokens) {
        api_.on("POST", "/oauth2/token", [tokens](const Request& r, Response& res) { tokens->token(r, res); });
        api_.on("POST", "/2/auth/token/revoke", [tokens](const Request& r, Response& res) { tokens->revoke(r, res); });
    }
    // Started only after all the handlers are registered, so no request can arrive while the
    // tables are still being filled.
    api_.start();
    content_.start();
}

// The handlers reach into this object through "this", so both servers stop before any member is
// destroyed.
FakeDropbox::~FakeDropbox() {
    api_.stop();
    content_.stop();
}

// ---- Request forms -----------------------------------------------------------------

bool FakeDropbox::authorised(const Request& r, Response& res) {
    std::string header = r.header("Authorization");
    if (header.empty()) {
        answer400(res, r.path, "Must provide HTTP header \"Authorization\" or URL parameter \"authorization\".");
        return false;
    }
    std::string token = header.starts_with("Bearer ") ? header.substr(7) : std::string();
    bool accepted = false;
    bool expired = false;
    {
        std::lock_guard lock(mutex_);
        // The acceptToken callback runs while the mutex is held.
        accepted = options_.acceptedTokens.contains(token) || (options_.acceptToken && options_.acceptToken(token));
        // Only a token that would otherwise be accepted uses up the countdown. After
        // expireTokenNext(1), a wrong token gets invalid_access_token and the next good one still
        // gets expired_access_token.
        if (accepted && expireTokens_ > 0) {
            --expireTokens_;
            expired = true;
        }
    }
    if (accepted && !expired) return true;
    std::string tag = expired ? "expired_access_token" : "invalid_access_token";
    sendWhole(res, 401, errorBody(tag, {{".tag", tag}}).dump(), "application/json");
    return false;
}

// Returns nothing when the arguments fit, otherwise the text of the first problem. Unknown or
// mistyped fields are reported before missing ones.
std::optional<std::string> FakeDropbox::checkFields(const json& args, const std::vector<Field>& fields) {
    if (!args.is_object()) return "request body: expected an object";
    for (const auto& [key, value] : args.items()) {
        auto f = std::find_if(fields.begin(), fields.end(), [&key = key](const Field& x) { return key == x.name; });
        if (f == fields.end()) return "request body: unknown field '" + key + "'";
        bool ok = true;
        switch (f->kind) {
            case Kind::string: ok = value.is_string(); break;
            case Kind::boolean: ok = value.is_boolean(); break;
            case Kind::integer: ok = value.is_number_integer(); break;
            case Kind::object: ok = value.is_object(); break;
            case Kind::array: ok = value.is_array(); break;
            case Kind::any: break;
        }
        // Null passes for every kind, and the required check below looks only for the key, so a
        // handler can be given a null.
        if (!ok && !value.is_null()) return "request body: " + key + ": wrong type";
    }
    for (const auto& f : fields)
        if (f.required && !args.contains(f.name)) return std::string("request body: missing required field '") + f.name + "'";
    return std::nullopt;
}

void FakeDropbox::answer400(Response& res, const std::string& endpoint, const std::string& message) {
    sendWhole(res, 400,
              "Error in call to API function \"" + endpoint.substr(std::min<size_t>(3, endpoint.size())) + "\": " + message,
              "text/plain; charset=utf-8");
}

void FakeDropbox::answerRefusal(Response& res, const Refusal& refusal) {
    // A 400 consists of the summary as plain text and drops the error value; other statuses carry
    // both as JSON.
    if (refusal.status == 400) {
        sendWhole(res, 400, refusal.summary, "text/plain; charset=utf-8");
        return;
    }
    sendWhole(res, refusal.status, errorBody(refusal.summary, refusal.error).dump(), "application/json");
}

// Handlers signal a refusal by throwing it.
void FakeDropbox::rpc(const std::string& endpoint, std::vector<Field> fields, RpcHandler handler) {
    const bool noArguments = fields.empty();
    // Fields and handler are captured by copy because the callback is kept long after this
    // function returns.
    api_.on("POST", "/2/" + endpoint, [this, endpoint, fields, noArguments, handler](const Request& r, Response& res) {
        if (!authorised(r, res)) return;
        std::string type = r.header("Content-Type");
        // A call without arguments may also come bare: no body and no type, as
        // Dropbox's own examples send it.
        const bool bare = noArguments && type.empty() && r.body.empty();
        if (!bare && type != "application/json" && type != "application/json; charset=utf-8") {
            answer400(res, r.path, "Bad HTTP \"Content-Type\" header: \"" + type + "\". Expecting \"application/json\".");
            return;
        }
        json args;
        if (noArguments) {
            // Unless the call came bare, the body must be exactly "null"; even an empty object is
            // refused.
            if (!bare && r.body != "null") {
                answer400(res, r.path, "request body: this function takes no arguments; send \"null\"");
                return;
            }
        } else {
            // The false turns off exceptions, so malformed JSON comes back as a discarded value
            // and is answered with a 400.
            args = json::parse(r.body, nullptr, false);
            if (args.is_discarded()) {
                answer400(res, r.path, "request body: could not decode input as JSON");
                return;
            }
            if (auto problem = checkFields(args, fields)) {
                answer400(res, r.path, *problem);
                return;
            }
        }
        try {
            {
                std::lock_guard lock(mutex_);
                // The old value is compared and then lowered: with passing at 2, the calls see 2,
                // 1 and 0, so two go through and the third is refused. Calls turned away by the
                // checks above do not count.
                if (auto d = delayed_.find(r.path); d != delayed_.end() && d->second.passing-- == 0) {
                    // Copied before the erase destroys it. The entry is removed, so a delayed
                    // refusal strikes once.
                    Refusal refusal = d->second.refusal;
                    delayed_.erase(d);
                    throw refusal;
                }
            }
            // The lock above has been released by now, which lets handlers such as the one for
            // users/get_space_usage take the mutex themselves.
            json answer = handler(args);
            res.status = 200;
            res.set_content(answer.dump(), "application/json");
        } catch (const Refusal& refusal) {
            // Sent through answer400 so that the text names the endpoint, which answerRefusal does
            // not know.
            if (refusal.status == 400) {
                answer400(res, r.path, refusal.summary);
                return;
            }
            answerRefusal(res, refusal);
        }
    });
}

void FakeDropbox::contentCall(const std::string& endpoint, std::vector<Field> fields, bool isDownload,
                              ContentHandler handler) {
    content_.on("POST", "/2/" + endpoint, [this, fields, isDownload, handler](const Request& r, Response& res) {
        if (!authorised(r, res)) return;
        std::string type = r.header("Content-Type");
        // A download may also come with no type or with plain text, since it has no body to
        // describe; an upload may not.
        bool typeOk = type == "application/octet-stream" || type == "text/plain; charset=dropbox-cors-hack" ||
                      (isDownload && (type.empty() || type == "text/plain"));
        if (!typeOk) {
            answer400(res, r.path, "Bad HTTP \"Content-Type\" header: \"" + type +
                                       "\". Expecting one of \"application/octet-stream\", \"text/plain; "
                                       "charset=dropbox-cors-hack\".");
            return;
        }
        if (isDownload && !r.body.empty()) {
            answer400(res, r.path, "this function takes no request body");
            return;
        }
        std::string arg = r.header("Dropbox-API-Arg");
        if (arg.empty()) {
            answer400(res, r.path, "Must provide HTTP header \"Dropbox-API-Arg\" or URL parameter \"arg\".");
            return;
        }
        for (unsigned char c : arg) {
            if (c < 0x20 || c > 0x7e) {
                answer400(res, r.path, "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON");
                return;
            }
        }
        json args = json::parse(arg, nullptr, false);
        if (args.is_discarded()) {
            answer400(res, r.path, "HTTP header \"Dropbox-API-Arg\": could not decode input as JSON");
            return;
        }
        if (auto problem = checkFields(args, fields)) {
            answer400(res, r.path, "HTTP header \"Dropbox-API-Arg\": " + *problem);
            return;
        }
        try {
            // Unlike an RPC handler, which returns JSON, a content handler fills in the response
            // itself and reads the uploaded bytes from the request.
            handler(args, r, res);
        } catch (const Refusal& refusal) {
            if (refusal.status == 400) {
                answer400(res, r.path, refusal.summary);
                return;
            }
            answerRefusal(res, refusal);
        }
    });
}

// ---- Public state ------------------------------------------------------------------

std::string FakeDropbox::addFolder(const std::string& path) {
    std::lock_guard lock(mutex_);
    Refusal refusal;
    // Missing parents are created as well, and a folder that already exists simply gives its id. A
    // malformed path or a file in the way ends in the exception below.
    auto id = makeFolders(path, refusal);
    if (!id) throw std::invalid_argument("cannot add folder " + path);
    return *id;
}

std::string FakeDropbox::addFile(const std::string& path, const std::string& bytes, std::optional<std::string> clientModified) {
    std::lock_guard lock(mutex_);
    // Takes the form of the arguments of files/upload, so that commit() can do the work; a refusal
    // becomes an exception carrying its summary.
    json args = {{"path", path}, {"mode", "overwrite"}};
    if (clientModified) args["client_modified"] = *clientModified;
    Refusal refusal;
    auto meta = commit(args, bytes, refusal);
    if (!meta) throw std::invalid_argument("cannot add file " + path + ": " + refusal.summary);
    return (*meta)["id"].get<std::string>();
}

std::optional<FakeDropbox::Entry> FakeDropbox::entry(const std::string& pathOrId) const {
    std::lock_guard lock(mutex_);
    Refusal refusal;
    auto id = resolve(pathOrId, "path", false, refusal);
    if (!id) return std::nullopt;
    // Returned as a copy, which stays valid when the account changes after the lock is released.
    return entries_.at(*id);
}

std::string FakeDropbox::pathDisplay(const std::string& id) const {
    std::lock_guard lock(mutex_);
    return pathOf(id);
}

std::vector<FakeDropbox::Entry> FakeDropbox::children(const std::string& folderPath) const {
    std::lock_guard lock(mutex_);
    // The root has no entry of its own: its id is the empty string, and kids_ lists the top-level
    // items under it.
    std::string folder;
    if (!folderPath.empty()) {
        Refusal refusal;
        auto id = resolve(folderPath, "path", false, refusal);
        if (!id) return {};
        folder = *id;
    }
    std::vector<Entry> out;
    // A folder without children may have no record in kids_, which means an empty result and not
    // an error.
    if (auto k = kids_.find(folder); k != kids_.end())
        for (const auto& [name, id] : k->second) out.push_back(entries_.at(id));
    return out;
}

void FakeDropbox::removeElsewhere(const std::string& pathOrId) {
    try {
        // Calls the handler of files/delete_v2 directly and, like rpc(), without holding the
        // mutex.
        remove({{"path", pathOrId}});
    } catch (const Refusal&) {
        throw std::invalid_argument("no item " + pathOrId);
    }
}

bool FakeDropbox::validPath(const std::string& path) { return components(path).has_value(); }

void FakeDropbox::editElsewhere(const std::string& pathOrId, const std::string& bytes) {
    std::lock_guard lock(mutex_);
    Refusal refusal;
    auto id = resolve(pathOrId, "path", false, refusal);
    if (!id) throw std::invalid_argument("no item " + pathOrId);
    Entry& e = entries_.at(*id);
    e.content = bytes;
    // A new rev and server time go with the new bytes, while clientModified stays as it was. The
    // event comes last because it takes a snapshot of the metadata.
    e.rev = newRev();
    e.serverModified = now();
    logEvent(*id);
}

std::string FakeDropbox::openSession(const std::string& bytes, bool closed) {
    std::lock_guard lock(mutex_);
    // The counter is shared with newId() and newRev(), so the numbers in session ids may have gaps
    // but do not repeat.
    std::string id = "pid_upload_session:" + std::to_string(++counter_);
    sessions_[id] = Session{bytes, closed};
    return id;
}

size_t FakeDropbox::openSessions() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

int64_t FakeDropbox::used() const {
    std::lock_guard lock(mutex_);
    int64_t total = 0;
    for (const auto& [id, e] : entries_) total += static_cast<int64_t>(e.content.size());
    return total;
}

size_t FakeDropbox::count(const std::string& endpoint) const {
    // Both servers are asked, so a test need not know which of them serves the endpoint.
    return api_.count("/2/" + endpoint) + content_.count("/2/" + endpoint);
}

std::vector<FakeServer::Request> FakeDropbox::requests(const std::string& endpoint) const {
    auto out = api_.requests("/2/" + endpoint);
    auto more = content_.requests("/2/" + endpoint);
    // Requests to the content server are appended after those to the API server, so the list is
    // not in order of arrival across the two.
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

void FakeDropbox::acceptToken(const std::string& token) {
    std::lock_guard lock(mutex_);
    options_.acceptedTokens.insert(token);
}

// ---- Switches ----------------------------------------------------------------------

void FakeDropbox::expireTokenNext(int times) {
    std::lock_guard lock(mutex_);
    // Repeated calls add up: two calls with 1 expire the next two accepted tokens.
    expireTokens_ += times;
}

void FakeDropbox::failNext(const std::string& endpoint, int status, const std::string& summary,
                           std::optional<int> retryAfter, int times) {
    FakeServer::Fault fault;
    fault.status = status;
    fault.times = times;
    // A server error without a summary is sent as plain text, so a client meets a body that is not
    // JSON. Otherwise the summary also supplies the tags: "path/not_found" gives a summary of
    // "path/not_found/.." and a not_found tag nested under path.
    if (summary.empty() && status >= 500) {
        fault.body = "Internal Server Error";
        fault.contentType = "text/plain";
    } else {
        fault.body = errorBody(summary, nestedTags(summary)).dump();
    }
    if (retryAfter) fault.headers.emplace("Retry-After", std::to_string(*retryAfter));
    (onContentHost(endpoint) ? content_ : api_).failNext("/2/" + endpoint, fault);
}

void FakeDropbox::failAfter(const std::string& endpoint, int passing, int status, const std::string& summary) {
    std::lock_guard lock(mutex_);
    // Setting the same endpoint again replaces the pending refusal. With passing at 0, the very
    // next call that gets through the checks is refused.
    delayed_["/2/" + endpoint] = Delayed{passing, Refusal{status, summary, nestedTags(summary)}};
}

void FakeDropbox::dropNext(const std::string& endpoint, int times) {
    FakeServer::Fault fault;
    fault.status = 200;
    fault.body = std::string(64, ' ');
    fault.truncateAfter = 0;
    fault.times = times;
    (onContentHost(endpoint) ? content_ : api_).failNext("/2/" + endpoint, fault);
}

void FakeDropbox::stallNext(const std::string& endpoint, int times) {
    (onContentHost(endpoint) ? content_ : api_).stallNext("/2/" + endpoint, times);
}

void FakeDropbox::releaseStalls() {
    // A stall may be waiting on either server, so both are released.
    api_.releaseStalls();
    content_.releaseStalls();
}

void FakeDropbox::tooManyWritesNext(int n) {
    std::lock_guard lock(mutex_);
    tooManyWrites_ += n;
}

void FakeDropbox::resetCursors() {
    std::lock_guard lock(mutex_);
    // Only the number is raised; the entries and the logged events remain.
    ++generation_;
}

void FakeDropbox::setFolderJobChecks(std::optional<int> checks) {
    std::lock_guard lock(mutex_);
    folderJobChecks_ = checks;
}

void FakeDropbox::setPageLimit(std::optional<int> limit) {
    std::lock_guard lock(mutex_);
    pageLimit_ = limit;
}

void FakeDropbox::expireSessions() {
    std::lock_guard lock(mutex_);
    // Forgets every session, including those made by openSession(), so openSessions() gives 0
    // afterwards.
    sessions_.clear();
}

// ---- The account's tree ------------------------------------------------------------

std::string FakeDropbox::newId() {
    // 22 characters like Dropbox's, stable for the item's life.
    return "id:" + base64urlEncode(sha256("item" + std::to_string(++counter_))).substr(0, 22);
}

std::string FakeDropbox::newRev() {
    char buf[32];
    // The counter makes each rev different and the rest is fixed: a count of 26 gives
    // "5f000001a009d1c0b".
    std::snprintf(buf, sizeof buf, "5f%07llx%08x", static_cast<unsigned long long>(++counter_), 0x9d1c0bu);
    return buf;
}

std::string FakeDropbox::now() {
    // Time comes from the clock in the options, so a test's clock decides it. The text has whole
    // seconds in UTC, so two changes within a second share a time and differ only in their rev.
    time_t tt = std::chrono::system_clock::to_time_t(options_.clock->now());
    struct tm tm {};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::optional<std::string> FakeDropbox::childNamed(const std::string& parent, const std::string& name) const {
    auto k = kids_.find(parent);
    if (k == kids_.end()) return std::nullopt;
    // Names are compared in lower case, so "Report.TXT" finds "report.txt", while the entry keeps
    // the spelling it was given.
    auto it = k->second.find(lower(name));
    if (it == k->second.end()) return std::nullopt;
    return it->second;
}

// Turns a path or an id into an id. On failure it returns nothing and fills in refusal, with tag
// as the outermost tag, so a caller passing "path" reports "path/not_found".
std::optional<std::string> FakeDropbox::resolve(const std::string& path, const std::string& tag, bool allowRoot,
                                                Refusal& refusal) const {
    auto notFound = [&] {
        refusal = {409, tag + "/not_found", {{".tag", tag}, {tag, {{".tag", "not_found"}}}}};
        return std::nullopt;
    };
    if (path.empty()) {
        // An allowed root comes back as an empty string inside the optional, so callers must test
        // the optional and not the text.
        if (allowRoot) return std::string();
        refusal = {400, "request body: path: the root folder is unsupported", {}};
        return std::nullopt;
    }
    // The whole text has to be a known id; a path that continues below an id is not split and ends
    // as not found.
    if (path.starts_with("id:")) {
        if (!entries_.contains(path)) return notFound();
        return path;
    }
    auto parts = components(path);
    if (!parts) {
        refusal = {409, tag + "/malformed_path", {{".tag", tag}, {tag, {{".tag", "malformed_path"}}}}};
        return std::nullopt;
    }
    // The walk starts at the root and looks up each part among the children of the item found
    // before it, so "/A/b" and "/a/B" reach the same item.
    std::string current;
    for (const auto& part : *parts) {
        auto next = childNamed(current, part);
        if (!next) return notFound();
        current = *next;
    }
    return current;
}

std::string FakeDropbox::pathOf(const std::string& id) const {
    std::string path;
    // Climbs to the root and puts each name in front. Because no path is stored, renaming or
    // moving a folder changes the paths of all that lies below it without touching those entries.
    // An unknown id makes at() throw; the root's empty id gives an empty path.
    for (std::string at = id; !at.empty(); at = entries_.at(at).parent) path = "/" + entries_.at(at).name + path;
    return path;
}

json FakeDropbox::metadataJSON(const Entry& e) const {
    std::string display = pathOf(e.id);
    json j = {{".tag", e.folder ? "folder" : "file"}, {"name", e.name}, {"id", e.id}, {"path_lower", lower(display)},
              {"path_display", display}};
    if (!e.folder) {
        // Without a time from the client, the server's time stands in, so the field is present for
        // every file.
        j["client_modified"] = e.clientModified.value_or(e.serverModified);
        j["server_modified"] = e.serverModified;
        j["rev"] = e.rev;
        j["size"] = e.content.size();
        j["is_downloadable"] = true;
        j["content_hash"] = contentHash(e.content);
    }
    return j;
}

// Works from the path alone, so it does not need the entry to exist any more.
json FakeDropbox::deletedJSON(const std::string& display) const {
    return {{".tag", "deleted"}, {"name", lastComponent(display)}, {"path_lower", lower(display)}, {"path_display", display}};
}

// Must be called after the change, as the event keeps the path and metadata of this moment and
// later changes do not alter it.
void FakeDropbox::logEvent(const std::string& id) {
    json meta = metadataJSON(entries_.at(id));
    events_.push_back({meta["path_lower"].get<std::string>(), meta});
}

// The caller has to work out the path before the item is removed or moved, since pathOf() depends
// on the entry and its parents.
void FakeDropbox::logDeleted(const std::string& display) { events_.push_back({lower(display), deletedJSON(display)}); }

std::optional<std::string> FakeDropbox::makeFolders(const std::string& path, Refusal& refusal) {
    auto parts = components(path);
    // The whole path is checked before anything is created. A file can only be in the way before
    // the first new folder, because everything below a new folder is new too, so a refusal leaves
    // no partial path behind.
    if (!parts) {
        refusal = {409, "path/malformed_path", nestedTags("path/malformed_path")};
        return std::nullopt;
    }
    std::string current;
    for (const auto& part : *parts) {
        if (auto next = childNamed(current, part)) {
            if (!entries_.at(*next).folder) {
                refusal = {409, "path/conflict/file", nestedTags("path/conflict/file")};
                return std::nullopt;
            }
            current = *next;
            continue;
        }
        Entry e;
        e.id = newId();
        e.name = part;
        e.parent = current;
        e.folder = true;
        e.serverModified = now();
        // Both maps are filled before logEvent(), which looks the new entry up and follows its
        // parents to build the path.
        entries_[e.id] = e;
        kids_[current][lower(part)] = e.id;
        logEvent(e.id);
        current = e.id;
    }
    return current;
}

bool FakeDropbox::isWithin(const std::string& id, const std::string& ancestor) const {
    // An item counts as lying within itself. The climb ends before the root is compared, so an
    // empty ancestor gives false even though everything lies below the root.
    for (std::string at = id; !at.empty(); at = entries_.at(at).parent)
        if (at == ancestor) return true;
    return false;
}

// Appends the folder's contents but not the folder itself. In a recursive listing each folder
// comes before its own children, so a reader meets a parent first.
void FakeDropbox::listInto(const std::string& folder, bool recursive, std::vector<json>& out) const {
    auto k = kids_.find(folder);
    if (k == kids_.end()) return;
    for (const auto& [name, id] : k->second) {
        const Entry& e = entries_.at(id);
        out.push_back(metadataJSON(e));
        if (recursive && e.folder) listInto(id, true, out);
    }
}

}  // namespace tarvel::testing
