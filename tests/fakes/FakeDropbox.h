// A local Dropbox for tests and end-to-end runs: two real HTTP servers on 127.0.0.1
// (FakeServers), the API host and the content host, following the public Dropbox
// API v2 for what the Dropbox client sends, with the state of one account's app
// folder. As strict as the real service where a client could go wrong:
//   - every call is a POST; RPC calls carry "Content-Type: application/json" and a
//     JSON body ("null" for calls without arguments, which may also come with no
//     body and no type); content calls carry their
//     arguments in "Dropbox-API-Arg", which must be printable ASCII (non-ASCII
//     escaped as \uXXXX) and JSON; an unknown or mistyped field is a 400;
//   - a bearer token is required (missing: 400, unknown or expired: 401);
//   - paths are case-insensitive and case-preserving ("path_lower" beside
//     "path_display"); "id:..." ids are stable across moves and accepted as paths;
//   - "rev" changes on every write; "content_hash" is computed the Dropbox way;
//   - refusals are 409s with "error_summary" and a tagged "error".
// Served: users/get_current_account, users/get_space_usage, files/list_folder (+
// continue, get_latest_cursor; recursive cursors with "deleted" entries),
// files/get_metadata, files/create_folder_v2, files/create_folder_batch (+ check,
// async jobs), files/move_v2, files/delete_v2, files/upload_session/finish_batch_v2,
// sharing/create_shared_link_with_settings, sharing/list_shared_links; content:
// files/download (Range), files/upload, files/upload_session/start, append_v2, finish.
//
// Fault switches besides the FakeServers' own (failNext, stallNext on either host):
// expired tokens, Dropbox error answers with Retry-After, dropped connections,
// per-entry too_many_write_operations, cursor resets, folder jobs that never finish,
// expired upload sessions, capped listing pages.
// Thread-safe: tests seed, inspect and flip switches while the servers answer.
#pragma once

#include "Platform/Clock.h"
#include "fakes/FakeServer.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvel::testing {

class FakeOAuthServer;

class FakeDropbox {
public:
    struct Options {
        std::string email = "user@example.test";
        std::string accountId = "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc";
        int64_t allocated = int64_t(2) << 30;  // bytes of space
        std::set<std::string> acceptedTokens{"fake-access-token"};
        std::function<bool(const std::string& token)> acceptToken;  // decides instead when set
        // The server_modified times of writes, in whole seconds as Dropbox gives them;
        // must outlive the server.
        const Clock* clock = &Clock::system();
        // When set, the API host also answers the token and revoke endpoints, as
        // Dropbox's does, through this OAuth fake (which must outlive the server).
        FakeOAuthServer* tokens = nullptr;
    };

    // One item as the server keeps it.
    struct Entry {
        std::string id;  // "id:..."
        std::string name;
        std::string parent;  // "" for items at the top
        bool folder = false;
        std::string content;
        std::string rev;
        std::string serverModified;
        std::optional<std::string> clientModified;
    };

    FakeDropbox();
    explicit FakeDropbox(Options options);
    ~FakeDropbox();
    FakeDropbox(const FakeDropbox&) = delete;
    FakeDropbox& operator=(const FakeDropbox&) = delete;

    FakeServer& api() { return api_; }
    FakeServer& content() { return content_; }
    std::string apiURL() const { return api_.baseURL(); }          // "TDDropboxAPIURL"
    std::string contentURL() const { return content_.baseURL(); }  // "TDDropboxContentURL"
    const std::string& accountId() const { return options_.accountId; }

    // --- State ---
    // Creates missing parent folders; returns the item's id.
    std::string addFolder(const std::string& path);
    std::string addFile(const std::string& path, const std::string& content,
                        std::optional<std::string> clientModified = std::nullopt);
    // By path (any case) or "id:..."; none when absent.
    std::optional<Entry> entry(const std::string& pathOrId) const;
    std::string pathDisplay(const std::string& id) const;
    std::vector<Entry> children(const std::string& folderPath) const;
    // Changes made elsewhere (they reach the change feed).
    void removeElsewhere(const std::string& pathOrId);
    void editElsewhere(const std::string& pathOrId, const std::string& content);
    // An upload session holding `bytes`; returns its id.
    std::string openSession(const std::string& bytes, bool closed);
    size_t openSessions() const;
    int64_t used() const;
    // Requests made to one endpoint ("files/list_folder"), on either host.
    size_t count(const std::string& endpoint) const;
    std::vector<FakeServer::Request> requests(const std::string& endpoint) const;
    void acceptToken(const std::string& token);

    // --- Switches ---
    // The next `times` authorised requests answer 401 expired_access_token.
    void expireTokenNext(int times = 1);
    // The next `times` requests to the endpoint answer `status` with Dropbox's error
    // body for `summary` (plain text for 5xx without one), with Retry-After when given.
    void failNext(const std::string& endpoint, int status, const std::string& summary = "",
                  std::optional<int> retryAfter = std::nullopt, int times = 1);
    // After `passing` more requests to an RPC endpoint, the next one is refused with
    // `status` and Dropbox's error body for `summary`.
    void failAfter(const std::string& endpoint, int passing, int status, const std::string& summary);
    // The next `times` requests to the endpoint lose their connection mid-answer.
    void dropNext(const std::string& endpoint, int times = 1);
    void stallNext(const std::string& endpoint, int times = 1);
    void releaseStalls();
    // The next `entries` entries of finish_batch_v2 answers fail with
    // too_many_write_operations (the rest of the batch is committed).
    void tooManyWritesNext(int entries);
    // Every cursor handed out so far answers 409 reset.
    void resetCursors();
    // Folder batches run as async jobs answering in_progress to this many checks
    // (none: answered at once; -1: never complete).
    void setFolderJobChecks(std::optional<int> checks);
    // Listing pages hold at most this many entries whatever "limit" asks.
    void setPageLimit(std::optional<int> limit);
    // Every open upload session is forgotten (not_found from now on).
    void expireSessions();

    static std::string contentHash(const std::string& bytes);

private:
    using Request = FakeServer::Request;
    using Response = httplib::Response;
    using json = nlohmann::json;

    struct Refusal {
        int status;
        std::string summary;  // 409: "path/not_found", ...; 400: the message
        json error;
    };
    struct Event {
        std::string pathLower;
        json metadata;  // as listed then; ".tag" "deleted" for removals
    };
    struct Cursor {
        std::string folderLower;  // "" for the top
        bool recursive = false;
        std::vector<json> pending;  // the listing not yet handed out
        size_t position = 0;        // events after this one are news
        uint64_t generation = 0;
    };
    struct Session {
        std::string bytes;
        bool closed = false;
    };
    struct FolderJob {
        json result;
        int checksLeft = 0;
    };
    enum class Kind { string, boolean, integer, object, array, any };
    struct Field {
        const char* name;
        Kind kind;
        bool required = false;
    };
    using RpcHandler = std::function<json(const json& args)>;
    using ContentHandler = std::function<void(const json& args, const Request& r, Response& res)>;

    void rpc(const std::string& endpoint, std::vector<Field> fields, RpcHandler handler);
    void contentCall(const std::string& endpoint, std::vector<Field> fields, bool download, ContentHandler handler);
    bool authorised(const Request& r, Response& res);
    static std::optional<std::string> checkFields(const json& args, const std::vector<Field>& fields);
    static bool validPath(const std::string& path);
    static void sendWhole(httplib::Response& res, int status, std::string body, const std::string& type);
    static void answer400(Response& res, const std::string& endpoint, const std::string& message);
    static void answerRefusal(Response& res, const Refusal& refusal);

    // The RPC endpoints (mutex_ taken inside).
    json listFolder(const json& args);
    json listContinue(const json& args);
    json latestCursor(const json& args);
    json getMetadata(const json& args);
    json createFolder(const json& args);
    json createFolderBatch(const json& args);
    json checkFolderBatch(const json& args);
    json move(const json& args);
    json remove(const json& args);
    json finishBatch(const json& args);
    json createLink(const json& args);
    json listLinks(const json& args);
    void download(const json& args, const Request& r, Response& res);
    void upload(const json& args, const Request& r, Response& res);
    void sessionStart(const json& args, const Request& r, Response& res);
    void sessionAppend(const json& args, const Request& r, Response& res);
    void sessionFinish(const json& args, const Request& r, Response& res);

    // REQUIRES: mutex_ held for the rest.
    std::string newId();
    std::string newRev();
    std::string now();
    // The item a path argument names: "" is the top (`allowRoot`), "/a/b" any case,
    // "id:..." by id; a refusal for a malformed or missing path (`lookupTag` prefixes
    // the summary: "path", "from_lookup", "path_lookup").
    std::optional<std::string> resolve(const std::string& path, const std::string& lookupTag, bool allowRoot,
                                       Refusal& refusal) const;
    std::optional<std::string> childNamed(const std::string& parent, const std::string& name) const;
    std::string pathOf(const std::string& id) const;  // display path; "" for the top
    json metadataJSON(const Entry& e) const;
    json deletedJSON(const std::string& pathDisplay) const;
    void logEvent(const std::string& id);
    void logDeleted(const std::string& pathDisplay);
    // Makes the folders of a display path (returning the last's id); a refusal when a
    // file is in the way.
    std::optional<std::string> makeFolders(const std::string& path, Refusal& refusal);
    bool isWithin(const std::string& id, const std::string& ancestor) const;
    void listInto(const std::string& folder, bool recursive, std::vector<json>& out) const;
    json page(Cursor& cursor, std::optional<int64_t> limit);
    // Stores `bytes` under a commit's path and mode; the new metadata or a refusal.
    std::optional<json> commit(const json& commitArgs, const std::string& bytes, Refusal& refusal);
    std::optional<Refusal> validateCommit(const json& commitArgs) const;
    std::optional<Refusal> sessionLookup(const json& cursor, std::map<std::string, Session>::iterator& it, bool forAppend);

    Options options_;
    FakeServer api_;
    FakeServer content_;

    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;                           // by id
    std::map<std::string, std::map<std::string, std::string>> kids_; // parent id -> lower name -> id
    std::vector<Event> events_;
    std::map<std::string, Cursor> cursors_;
    std::map<std::string, Session> sessions_;
    std::map<std::string, FolderJob> jobs_;
    std::map<std::string, std::string> links_;  // id -> url
    uint64_t counter_ = 0;
    uint64_t generation_ = 0;
    int expireTokens_ = 0;
    int tooManyWrites_ = 0;
    std::optional<int> folderJobChecks_;
    std::optional<int> pageLimit_;
    struct Delayed {
        int passing;
        Refusal refusal;
    };
    std::map<std::string, Delayed> delayed_;  // by "/2/" + endpoint
};

}  // namespace tarvel::testing
