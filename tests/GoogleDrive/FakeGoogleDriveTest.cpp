// The local Google Drive's own rules where the client does not reach them: the
// search language, partial answers, page tokens, reserved ids, the session
// protocol's refusals and the times files get.
#include "fakes/DriveSearch.h"
#include "fakes/FakeGoogleDrive.h"
#include "fakes/FieldSelection.h"
#include "Platform/HttpSession.h"
#include "Platform/Url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <tuple>

namespace tarvel::testing {
namespace {

using json = nlohmann::json;

// Parses each query and applies it to one folder held in memory, without a server.
TEST(DriveSearchTest, MatchesTheTermsTheClientSends) {
    // Owner, trash state and star are left at their defaults; the cases below rely on these
    // meaning owned by me, not trashed and not starred.
    DriveSearch::Subject folder;
    folder.name = "Tarvel Drive";
    folder.mimeType = FakeGoogleDrive::folderMimeType;
    folder.parents = {"P1"};
    folder.appProperties = {{"tdRoot", "1"}};
    folder.createdTime = SystemTime(std::chrono::seconds(1'700'000'000));
    struct Case {
        std::string q;
        bool expected;
    };
    // Besides the client's own queries, the cases fix some finer points. Properties and
    // appProperties are separate, spaces around operators and braces are optional, and AND may be
    // in capitals. "contains" matches the start of a word in either case, so 'drive' finds "Tarvel
    // Drive" and 'rive' does not. The folder's creation time falls in November 2023, before the
    // date in the last case.
    const Case cases[] = {
        {"'P1' in parents and trashed=false", true},
        {"'P2' in parents", false},
        {"mimeType='application/vnd.google-apps.folder' and appProperties has { key='tdRoot' and value='1' } "
         "and trashed=false and 'me' in owners",
         true},
        {"appProperties has { key='tdRoot' and value='2' }", false},
        {"appProperties has {key='tdRoot' and value='1'}", true},
        {"properties has { key='tdRoot' and value='1' }", false},
        {"not 'me' in owners", false},
        {"trashed = true or (name = 'Tarvel Drive' and mimeType != 'text/plain')", true},
        {"name contains 'drive'", true},
        {"name contains 'rive'", false},
        {"name = 'It\\'s'", false},
        {"createdTime < '2024-01-01T00:00:00Z' AND starred = false", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q);
        EXPECT_EQ(DriveSearch::parse(c.q).matches(folder), c.expected);
    }
    // Each text breaks in its own way: nothing at all, a field without a comparison, an unknown
    // collection or field, an open quote or bracket, a string where a boolean belongs, a dangling
    // "and", half an operator, an unreadable time. The refusal must come from parse, before
    // anything is matched.
    for (const char* bad : {"", "trashed", "'x' in children", "size > 3", "name = 'open", "trashed = 'no'",
                            "'a' in parents and", "(trashed=false", "name ! 'x'", "createdTime > 'yesterday'"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(DriveSearch::parse(bad), DriveSearch::Invalid);
    }
}

TEST(FieldSelectionTest, SelectsNestedFieldsAndRefusesUnknownOnes) {
    // The shape lists the fields that exist: null marks a plain value and an object marks one with
    // fields of its own. A list such as files is described by the shape of one element.
    const json shape = {{"nextPageToken", nullptr},
                        {"files", {{"id", nullptr}, {"size", nullptr}, {"lastModifyingUser", {{"me", nullptr}, {"displayName", nullptr}}}}}};
    const json value = {{"kind", "drive#fileList"},
                        {"nextPageToken", "t"},
                        {"files", {{{"id", "a"}, {"size", "3"}, {"lastModifyingUser", {{"me", true}, {"displayName", "x"}}}},
                                   {{"id", "b"}}}}};
    // The selection is applied to each element of the list. The second file has no
    // lastModifyingUser, and the field is simply missing from the result, neither null nor an
    // error.
    EXPECT_EQ(FieldSelection::parse("files(id,lastModifyingUser(me))").apply(value),
              json::parse(R"({"files":[{"id":"a","lastModifyingUser":{"me":true}},{"id":"b"}]})"));
    // A slash is the short form of brackets around a single field, so files/id selects the same as
    // files(id).
    EXPECT_EQ(FieldSelection::parse("nextPageToken,files/id").apply(value),
              json::parse(R"({"nextPageToken":"t","files":[{"id":"a"},{"id":"b"}]})"));
    // Naming a field twice joins the two selections; the second does not replace the first.
    EXPECT_EQ(FieldSelection::parse("files(id),files(size)").apply(value),
              json::parse(R"({"files":[{"id":"a","size":"3"},{"id":"b"}]})"));
    EXPECT_EQ(FieldSelection::parse("*").apply(value), value);

    // mismatch gives the path of a field the shape does not have. Asking for parts of a plain
    // value is a mismatch too, reported under the name of that value, and no value means that
    // everything fits.
    EXPECT_EQ(FieldSelection::parse("files(id,sizee)").mismatch(shape), "files/sizee");
    EXPECT_EQ(FieldSelection::parse("nextPageToken(x)").mismatch(shape), "nextPageToken");
    EXPECT_EQ(FieldSelection::parse("files(lastModifyingUser(me)),nextPageToken").mismatch(shape), std::nullopt);
    for (const char* bad : {"", "files(id", "files)id(", "a,,b", "files()"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(FieldSelection::parse(bad), FieldSelection::Invalid);
    }
}

// Raw requests, for what the client never sends.
class FakeGoogleDriveTest : public ::testing::Test {
protected:
    // Sends one request with a valid token unless other headers are given. Headers passed in
    // replace the default altogether, so a caller who adds one must repeat the Authorization line.
    HttpResponse send(std::string method, const std::string& pathAndQuery, std::string body = {},
                      HttpHeaders headers = {{"Authorization", "Bearer fake-access-token"}}) {
        HttpRequest r;
        r.method = std::move(method);
        // A full address is used as it stands, which serves the session addresses the fake hands
        // out and requests to a second fake. Anything else is taken as a path on this fixture's
        // drive.
        r.url = pathAndQuery.rfind("http", 0) == 0 ? pathAndQuery : drive.baseURL() + pathAndQuery;
        r.headers = std::move(headers);
        r.body = std::move(body);
        return session.send(r);
    }
    static std::string reason(const HttpResponse& r) {
        // Parsing without exceptions turns an unreadable body into a value that is no object. The
        // caller then compares against the placeholder text and gets a plain failed expectation
        // instead of an exception.
        auto body = json::parse(r.body, nullptr, false);
        if (!body.is_object() || !body.contains("error")) return "(no error body)";
        return body["error"]["errors"][0]["reason"];
    }
    // Search texts contain spaces, quotes and equals signs, which must be encoded to travel in a
    // query string.
    static std::string q(const std::string& text) { return percentEncode(text); }
    // The token's header and, for a JSON body, its type.
    static HttpHeaders jsonHeaders(const std::string& token = "fake-access-token") {
        return {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json; charset=UTF-8"}};
    }

    // Members are destroyed in reverse order, so the session and its connections go before the
    // server they talk to. Keep the drive declared first.
    FakeGoogleDrive drive;
    HttpSession session{HttpSession::Options{}};
};

TEST_F(FakeGoogleDriveTest, AnswersLikeTheDriveAPI) {
    // The empty header list takes the place of the default token, so this request goes out
    // unauthorised.
    EXPECT_EQ(send("GET", "/drive/v3/about?fields=user", {}, {}).status, 401);
    auto noFields = send("GET", "/drive/v3/about");
    EXPECT_EQ(noFields.status, 400);
    EXPECT_EQ(reason(noFields), "required");
    auto misspelt = send("GET", "/drive/v3/files?fields=files(sizee)");
    EXPECT_EQ(misspelt.status, 400);
    EXPECT_EQ(reason(misspelt), "invalidParameter");
    EXPECT_EQ(reason(send("GET", "/drive/v3/files?q=" + q("size > 3"))), "invalid");
    // 1000 is the largest page size accepted, so 1001 is the first value refused.
    EXPECT_EQ(reason(send("GET", "/drive/v3/files?pageSize=1001")), "invalid");

    // Default fields when none are asked; numbers as strings.
    std::string id = drive.addFile({.name = "a", .content = "abc"});
    auto plain = json::parse(send("GET", "/drive/v3/files/" + id).body);
    EXPECT_EQ(plain, json::parse(R"({"kind":"drive#file","id":")" + id + R"(","name":"a","mimeType":"application/octet-stream"})"));
    // Once fields are named, the answer holds these and nothing else; even kind is gone. Both
    // numbers arrive as JSON strings, so a client has to convert them.
    auto sized = json::parse(send("GET", "/drive/v3/files/" + id + "?fields=size,version").body);
    EXPECT_EQ(sized, json::parse(R"({"size":"3","version":"1"})"));

    // A page token belongs to its query.
    for (int i = 0; i < 3; ++i) drive.addFile({.name = "f"});
    // Four files exist by now, so a page of two leaves more to fetch and must bring a token. The
    // token works with the same search and is refused with another.
    auto first = json::parse(send("GET", "/drive/v3/files?pageSize=2&q=" + q("trashed=false")).body);
    ASSERT_TRUE(first.contains("nextPageToken"));
    std::string token = first["nextPageToken"];
    EXPECT_EQ(send("GET", "/drive/v3/files?pageSize=2&q=" + q("trashed=false") + "&pageToken=" + token).status, 200);
    EXPECT_EQ(send("GET", "/drive/v3/files?pageSize=2&q=" + q("trashed=true") + "&pageToken=" + token).status, 400);

    // The parents field is not writable in an update; deleting answers 204.
    EXPECT_EQ(reason(send("PATCH", "/drive/v3/files/" + id, R"({"parents":["x"]})", jsonHeaders())), "fieldNotWritable");
    EXPECT_EQ(send("DELETE", "/drive/v3/files/" + id).status, 204);
    // The raw service answers 404 to a second delete. Treating that as done is the client's own
    // decision, not something the fake does.
    EXPECT_EQ(send("DELETE", "/drive/v3/files/" + id).status, 404);
}

// A client that keeps its connection sends every request on it, as against the
// real service; a fake that hung up every few requests would cost each benchmark
// against it reconnects the service never asks for.
TEST_F(FakeGoogleDriveTest, AKeptConnectionCarriesEveryRequest) {
    const std::string id = drive.addFile({.name = "a", .content = "abc"});
    // With a single connection allowed per host, the session cannot spread its requests over
    // several, so more than one port below can only mean a reconnect.
    HttpSession::Options one;
    one.maxConnectionsPerHost = 1;
    HttpSession kept(one);
    // The requests are counted from here, so that only those of the loop are looked at.
    const size_t before = drive.server().requests().size();
    for (int i = 0; i < 40; ++i) {
        HttpRequest r{"GET", drive.baseURL() + "/drive/v3/files/" + id};
        r.headers = {{"Authorization", "Bearer fake-access-token"}};
        ASSERT_EQ(kept.send(r).status, 200);
    }
    const auto requests = drive.server().requests();
    ASSERT_EQ(requests.size(), before + 40);
    // A TCP connection keeps its client port for as long as it lives, so 40 requests from one port
    // came over one connection.
    std::set<int> ports;
    for (size_t i = before; i < requests.size(); ++i) ports.insert(requests[i].clientPort);
    EXPECT_EQ(ports.size(), 1u);
    // If the port were not recorded, every entry would be 0 and the set would still have one
    // member. This line rules that out.
    EXPECT_NE(*ports.begin(), 0);
}

// What the benchmarks wait on to call a copy landed: files at every depth, folders
// not counted, trashed files and everything in a trashed folder left out.
TEST_F(FakeGoogleDriveTest, FilesBelowCountsLiveFilesAtEveryDepth) {
    const std::string top = drive.addFolder({.name = "top"});
    const std::string inner = drive.addFolder({.name = "inner", .parent = top});
    const std::string binned = drive.addFolder({.name = "binned", .parent = top});
    drive.addFile({.name = "a", .parent = top});
    drive.addFile({.name = "b", .parent = inner});
    drive.addFile({.name = "c", .parent = inner});
    drive.addFile({.name = "gone", .parent = inner, .trashed = true});
    drive.addFile({.name = "d", .parent = binned});
    drive.addFile({.name = "elsewhere"});
    // "b" and "c" count and "gone" is in the trash. From "top" there are "a", "b", "c" and "d",
    // which makes four.
    EXPECT_EQ(drive.filesBelow(inner), 2);
    EXPECT_EQ(drive.filesBelow(top), 4);
    drive.trashElsewhere(binned);
    // "d" is not marked as trashed itself, but the folder above it now is, so the count drops to
    // three. From the drive's root "elsewhere" comes on top and makes four again.
    EXPECT_EQ(drive.filesBelow(top), 3);
    EXPECT_EQ(drive.filesBelow(drive.rootId()), 4);
}

TEST_F(FakeGoogleDriveTest, RangesFollowHTTP) {
    std::string id = drive.addFile({.name = "d", .content = "0123456789"});
    // The range replaces the default headers, so the token is given again.
    auto ranged = [&](const std::string& range) {
        return send("GET", "/drive/v3/files/" + id + "?alt=media", {},
                    {{"Authorization", "Bearer fake-access-token"}, {"Range", range}});
    };
    // Both ends of a range are inclusive, so 3-4 is two bytes. Without an end it runs to the last
    // byte, and with only a negative number it means that many bytes from the end.
    auto part = ranged("bytes=3-4");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "34");
    EXPECT_EQ(part.header("Content-Range"), "bytes 3-4/10");
    EXPECT_EQ(ranged("bytes=7-").body, "789");
    EXPECT_EQ(ranged("bytes=-2").body, "89");
    // The last byte is at position 9, so a range starting at 10 lies just outside. The refusal
    // gives the real length in place of a range, from which a client can tell how far it may read.
    auto past = ranged("bytes=10-12");
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.header("Content-Range"), "bytes */10");
    EXPECT_EQ(reason(past), "requestedRangeNotSatisfiable");
    auto whole = send("GET", "/drive/v3/files/" + id + "?alt=media");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, "0123456789");
}

TEST_F(FakeGoogleDriveTest, SessionsRefuseWhatDoesNotFit) {
    // The session is opened for 600000 bytes, and every chunk must repeat this total.
    auto open = send("POST", "/upload/drive/v3/files?uploadType=resumable", R"({"name":"x"})",
                     {{"Authorization", "Bearer fake-access-token"}, {"X-Upload-Content-Length", "600000"},
                      {"Content-Type", "application/json; charset=UTF-8"}});
    ASSERT_EQ(open.status, 200);
    std::string url = *open.header("Location");
    // The only header is the range: the session's address is enough and no token is needed.
    auto put = [&](const std::string& range, std::string body) {
        return send("PUT", url, std::move(body), {{"Content-Range", range}});
    };
    // None of these four refusals may change the session. The chunks that follow start at byte 0
    // again and would not fit otherwise.
    EXPECT_EQ(put("bytes 5-9/600000", "01234").status, 400) << "a gap before the chunk";
    EXPECT_EQ(put("bytes 0-9/600001", "0123456789").status, 400) << "another total";
    EXPECT_EQ(put("bytes 0-9/600000", "01234").status, 400) << "a body of another length";
    EXPECT_EQ(put("bytes 0 9/600000", "0123456789").status, 400) << "unreadable";

    auto small = put("bytes 0-9/600000", "0123456789");
    EXPECT_EQ(small.status, 308);
    EXPECT_FALSE(small.header("Range")) << "less than 256 KiB of a non-final chunk is not kept";
    // Of the 300000 bytes only the whole 256 KiB, 262144, are kept. The Range header names the
    // last byte held, 262143, and the next chunk may start one after it.
    auto kept = put("bytes 0-299999/600000", std::string(300'000, 'a'));
    EXPECT_EQ(kept.status, 308);
    EXPECT_EQ(kept.header("Range"), "bytes=0-262143");
    EXPECT_EQ(drive.sessionPersisted(url), 262144);
    // Bytes the session already holds may come again.
    auto rest = put("bytes 200000-599999/600000", std::string(400'000, 'a'));
    // The chunk started at 200000, so its first 62144 bytes were already held and are skipped. The
    // rest reaches the total and creates the file, hence 201.
    EXPECT_EQ(rest.status, 201);
    EXPECT_EQ(json::parse(rest.body)["name"], "x");
    EXPECT_EQ(put("bytes */600000", "").status, 200) << "a finished session answers with its file";
    // The repeated bytes must not be counted twice: the usage is the size of the file, not the sum
    // of what was sent.
    EXPECT_EQ(drive.usage(), 600'000);

    EXPECT_EQ(reason(send("POST", "/upload/drive/v3/files?uploadType=multipart")), "badRequest");
    // An id in the body has to be one the server has reserved, when a session opens just as when a
    // folder is created.
    EXPECT_EQ(reason(send("POST", "/upload/drive/v3/files?uploadType=resumable", R"({"id":"made-up"})", jsonHeaders())),
              "invalid");
    EXPECT_EQ(send("PUT", "/upload/drive/v3/files?upload_id=nope", "", {{"Content-Range", "bytes */1"}}).status, 404);
}

TEST_F(FakeGoogleDriveTest, JSONBodiesMustSaySo) {
    std::string id = drive.addFile({.name = "a"});
    const std::string create = "/drive/v3/files";
    const std::string patch = "/drive/v3/files/" + id;
    const std::string open = "/upload/drive/v3/files?uploadType=resumable";
    const std::string body = R"({"name":"b"})";
    // The same rule is tried on creating, updating and opening a session. It holds before the
    // content is looked at: the body is valid JSON each time, and only its declared type decides.
    for (const std::string& path : {create, patch, open}) {
        SCOPED_TRACE(path);
        const std::string method = path == patch ? "PATCH" : "POST";
        EXPECT_EQ(reason(send(method, path, body)), "badContent");
        EXPECT_EQ(reason(send(method, path, body, {{"Authorization", "Bearer fake-access-token"},
                                                   {"Content-Type", "text/plain"}})),
                  "badContent");
        // The media type is compared without regard to case, and the charset may be left out.
        EXPECT_EQ(send(method, path, body, {{"Authorization", "Bearer fake-access-token"},
                                            {"Content-Type", "Application/JSON"}}).status,
                  200);
    }
    EXPECT_EQ(send("POST", create, "").status, 200) << "no body needs no type";
}

// Key and value together, in UTF-8 bytes, at most 124; at creation, in an update and
// when a session opens.
TEST_F(FakeGoogleDriveTest, AppPropertiesHoldAtMost124Bytes) {
    std::string id = drive.addFile({.name = "a"});
    // The body for one property with the key "k", which takes up one byte of the limit.
    auto props = [](const std::string& value) { return json{{"appProperties", {{"k", value}}}}.dump(); };
    std::string accents;
    // 61 letters of two bytes make 122. Adding "v" gives 123, and with the key 124, which just
    // fits; one more accented letter instead gives 125. Both values have 62 characters, so
    // counting characters would not tell them apart.
    for (int i = 0; i < 61; ++i) accents += "\xC3\xA9";  // two bytes each
    // "k" and 123 bytes fit; "k" and 124 bytes do not.
    const std::string fits = props(accents + "v"), over = props(accents + "\xC3\xA9");
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/drive/v3/files"},
             {"PATCH", "/drive/v3/files/" + id},
             {"POST", "/upload/drive/v3/files?uploadType=resumable"},
             {"PATCH", "/upload/drive/v3/files/" + id + "?uploadType=resumable"}}) {
        SCOPED_TRACE(method + " " + path);
        EXPECT_EQ(send(method, path, fits, jsonHeaders()).status, 200);
        // The body that fits goes first on every path, so the refusal can only come from the extra
        // byte.
        auto refused = send(method, path, over, jsonHeaders());
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(reason(refused), "invalid");
    }
    // The update that fitted stored 123 bytes, and the refused ones after it changed nothing.
    EXPECT_EQ(drive.file(id)->appProperties.at("k").size(), 123u);
}

TEST_F(FakeGoogleDriveTest, SessionsRefuseMetadataOfTheWrongKind) {
    std::string id = drive.addFile({.name = "a", .content = "abc"});
    for (const std::string& path :
         {std::string("/upload/drive/v3/files?uploadType=resumable"), "/upload/drive/v3/files/" + id + "?uploadType=resumable"}) {
        // A number as property value, a list in place of the properties, a number as name, a
        // boolean as type, and a time that is unreadable or no string. All are well-formed JSON,
        // so the refusal must come from checking the kind of each value.
        for (const char* body : {R"({"appProperties":{"k":5}})", R"({"appProperties":["k"]})", R"({"name":7})",
                                 R"({"mimeType":true})", R"({"modifiedTime":"yesterday"})", R"({"modifiedTime":3})"}) {
            SCOPED_TRACE(path + " " + body);
            // The overwriting path contains the file's id and needs PATCH; the other creates a
            // file and needs POST.
            auto refused = send(path.find(id) == std::string::npos ? "POST" : "PATCH", path, body, jsonHeaders());
            EXPECT_EQ(refused.status, 400);
            EXPECT_EQ(reason(refused), "invalid");
        }
    }
    // Refusal has to come before a session exists, so that none is left open behind the error.
    EXPECT_EQ(drive.openSessions(), 0u);
}

// Without whole-drive access a token sees only what this app made; a whole-drive
// token sees the rest too, with isAppAuthorized false.
TEST_F(FakeGoogleDriveTest, FilesOfOtherAppsAreHiddenFromNarrowAccess) {
    FakeGoogleDrive::Options options;
    options.acceptedTokens = {"narrow", "wide"};
    // The fake asks this function about a token to learn whether it may see the whole drive. Both
    // tokens are accepted, and only "wide" gets that access.
    options.wholeDrive = [](const std::string& t) { return t == "wide"; };
    FakeGoogleDrive strict(options);
    std::string folder = strict.addFolder({.name = "web folder", .byThisApp = false});
    std::string web = strict.addFile({.name = "web file", .content = "abc", .byThisApp = false});
    std::string own = strict.addFile({.name = "own", .content = "xyz"});
    // Builds the full address of the second fake, which send leaves untouched. A bare path would
    // go to the fixture's own drive.
    auto as = [&](const std::string& token, const std::string& method, const std::string& path, std::string body = {}) {
        return send(method, strict.baseURL() + path, std::move(body), jsonHeaders(token));
    };
    // Names with a suffix for files of other apps, so one comparison checks both what a token sees
    // and how each item is marked.
    auto names = [&](const std::string& token) {
        std::set<std::string> out;
        const json answer = json::parse(as(token, "GET", "/drive/v3/files?fields=files(name,isAppAuthorized)").body);
        for (const auto& f : answer["files"])
            out.insert(f["name"].get<std::string>() + (f["isAppAuthorized"].get<bool>() ? "" : " (other app)"));
        return out;
    };
    EXPECT_EQ(names("narrow"), std::set<std::string>{"own"});
    EXPECT_EQ(names("wide"), (std::set<std::string>{"own", "web file (other app)", "web folder (other app)"}));

    // Every way of reaching the foreign items answers 404, as if they did not exist. The last two
    // touch them only indirectly, by creating a file in the hidden folder and by moving an own
    // file into it.
    for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"GET", "/drive/v3/files/" + web, ""},
             {"GET", "/drive/v3/files/" + web + "?alt=media", ""},
             {"PATCH", "/drive/v3/files/" + web, R"({"name":"n"})"},
             {"DELETE", "/drive/v3/files/" + web, ""},
             {"POST", "/drive/v3/files/" + web + "/permissions", R"({"role":"reader","type":"anyone"})"},
             {"PATCH", "/upload/drive/v3/files/" + web + "?uploadType=resumable", "{}"},
             {"POST", "/drive/v3/files", R"({"name":"in","parents":[")" + folder + R"("]})"},
             {"PATCH", "/drive/v3/files/" + own + "?addParents=" + folder, "{}"}}) {
        SCOPED_TRACE(method + " " + path);
        EXPECT_EQ(as("narrow", method, path, body).status, 404);
    }
    // The refused rename, delete and overwrite came before this, so the unchanged content also
    // shows that they had no effect.
    EXPECT_EQ(as("wide", "GET", "/drive/v3/files/" + web + "?alt=media").body, "abc");
    EXPECT_EQ(as("narrow", "GET", "/drive/v3/files/" + own + "?alt=media").body, "xyz");

    // The ids in the change list, read from its beginning. A set is enough, as neither order nor
    // repeats matter here. The list must hide foreign items just as a listing does, or it would
    // give away their ids.
    auto changed = [&](const std::string& token) {
        std::set<std::string> out;
        const json answer = json::parse(as(token, "GET", "/drive/v3/changes?pageToken=1&fields=changes(fileId)").body);
        for (const auto& c : answer["changes"])
            out.insert(c["fileId"].get<std::string>());
        return out;
    };
    EXPECT_EQ(changed("narrow"), std::set<std::string>{own});
    EXPECT_EQ(changed("wide"), (std::set<std::string>{folder, web, own}));
}

// Files get real times (what a person sees in a listing), or those of a clock a test
// sets; two changes never share one, so the order of changes shows in their times.
TEST(FakeGoogleDriveTimes, FilesGetTheClocksTimeAndNeverTheSameOneTwice) {
    using namespace std::chrono;
    // Cut to whole milliseconds, because a file time kept to the millisecond could otherwise seem
    // to lie just before this moment.
    const auto before = time_point_cast<milliseconds>(system_clock::now());
    FakeGoogleDrive real;
    const std::string id = real.addFile({.name = "now"});
    EXPECT_GE(real.file(real.rootId())->createdTime, before);
    EXPECT_GE(real.file(id)->modifiedTime, real.file(real.rootId())->modifiedTime);
    EXPECT_LE(real.file(id)->modifiedTime, system_clock::now());

    // The drive gets only a pointer to the clock, so the clock must be declared first to outlive
    // it.
    ManualClock clock(SystemTime(seconds(1'900'000'000)));
    FakeGoogleDrive::Options options;
    options.clock = &clock;
    FakeGoogleDrive fixed(options);
    const SystemTime start = clock.now();
    EXPECT_EQ(fixed.file(fixed.rootId())->modifiedTime, start);
    const std::string a = fixed.addFile({.name = "a"});
    const std::string b = fixed.addFile({.name = "b"});
    // The clock stands still, so each new item takes the last time given plus one millisecond: the
    // root has start, "a" one more and "b" two more.
    EXPECT_EQ(fixed.file(a)->modifiedTime, start + 1ms);
    EXPECT_EQ(fixed.file(b)->modifiedTime, start + 2ms);
    clock.advance(hours(1));
    fixed.editElsewhere(a, "new");
    // The clock is now well past the last time given, so its own time is used unchanged. The extra
    // millisecond is added only when two times would collide.
    EXPECT_EQ(fixed.file(a)->modifiedTime, start + hours(1));
}

}  // namespace
}  // namespace tarvel::testing
