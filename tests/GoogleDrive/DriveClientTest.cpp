// Listing, metadata changes, trash and delete, and the drive root, trash folder and
// key file, against the local Google Drive.
#include "DriveClientFixture.h"

#include "CloudRecords/DriveMetadata.h"
#include "Platform/Encoding.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace tarvel::testing {
namespace {

using json = nlohmann::json;
using Kind = DriveError::Kind;

// Both field lists come from the client itself, so the tests below check which list a request
// carries and how it is wrapped, not which fields the lists name.
const std::string kShort(DriveClient::fileFields);
const std::string kWide(DriveClient::wideFileFields);
const std::string kFiles = "/drive/v3/files";

class DriveClientTest : public DriveClientFixture {};

// Eight files are added, and six of them sit live in the folder. The fake caps a page at two, so
// the walk takes 6 / 2 = 3 pages although the client asks for 1000 a page.
TEST_F(DriveClientTest, ListsEveryPageWithTheExactQueryAndFields) {
    std::string folder = drive.addFolder({.name = "docs"});
    // The name doubles as the content, so each of these files is one byte long and its MD5 can be
    // worked out from its name.
    for (const char* name : {"a", "b", "c", "d", "e"})
        drive.addFile({.name = name, .parent = folder, .appProperties = {{"tdMode", "644"}}, .content = name});
    // One file for each clause of the query: "binned" falls to trashed=false and "elsewhere" to
    // the parent clause. "theirs" must stay in the listing, because the query says nothing about
    // owners.
    drive.addFile({.name = "binned", .parent = folder, .trashed = true});
    drive.addFile({.name = "theirs", .parent = folder, .ownedByMe = false});
    drive.addFile({.name = "elsewhere"});
    drive.setMaxPageSize(2);

    // Pages are gathered until an answer has no nextPageToken. The bound of 10 in the loop
    // condition turns an endless chain of tokens into a failed page count instead of a hanging
    // test.
    std::vector<DriveFile> all;
    std::optional<std::string> pageToken;
    int pages = 0;
    do {
        FileList page = client->list(folder, pageToken);
        EXPECT_LE(page.files.size(), 2u);
        all.insert(all.end(), page.files.begin(), page.files.end());
        pageToken = page.nextPageToken;
        ++pages;
    } while (pageToken && pages < 10);
    EXPECT_EQ(pages, 3);

    std::vector<std::string> names;
    for (const auto& f : all) names.push_back(f.name);
    // The request has no orderBy, so this order is the one in which the fake hands files out: the
    // order they were added, kept across page borders.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "d", "e", "theirs"}));
    const DriveFile& a = all.front();
    EXPECT_EQ(a.size, 1);
    EXPECT_EQ(a.md5Checksum, hexEncode(md5("a")));
    EXPECT_EQ(a.version, 1);
    EXPECT_EQ(a.parents, std::vector<std::string>{folder});
    EXPECT_EQ(a.appProperties, (std::map<std::string, std::string>{{"tdMode", "644"}}));
    EXPECT_EQ(a.ownedByMe, true);
    EXPECT_EQ(a.lastModifiedByMe, true);
    EXPECT_TRUE(a.createdTime && a.modifiedTime);
    // Checks that the field holds no value at all, which differs from holding false. The narrow
    // client did not ask for it, so the answer says nothing either way.
    EXPECT_FALSE(a.isAppAuthorized) << "asked only by the wide field list";
    EXPECT_EQ(all.back().ownedByMe, false);

    auto sent = requests(kFiles);
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& r : sent) {
        EXPECT_EQ(param(r, "q"), "'" + folder + "' in parents and trashed=false");
        EXPECT_EQ(param(r, "pageSize"), "1000");
        EXPECT_EQ(param(r, "fields"), "nextPageToken,files(" + kShort + ")");
        EXPECT_EQ(r.header("Authorization"), "Bearer fake-access-token");
        // Counting the parameters catches extra ones: q, pageSize and fields make three, and
        // pageToken makes four on the pages after the first.
        EXPECT_EQ(r.query.size(), r.query.contains("pageToken") ? 4u : 3u);
    }
    EXPECT_FALSE(sent[0].query.contains("pageToken"));
    EXPECT_TRUE(sent[1].query.contains("pageToken"));

    // The cap of two still holds here, so this is only the first page. That is enough to see the
    // wide field list sent and isAppAuthorized filled in.
    FileList wide = wideClient->list(folder, std::nullopt);
    EXPECT_EQ(param(lastRequest(kFiles), "fields"), "nextPageToken,files(" + kWide + ")");
    EXPECT_EQ(wide.files.front().isAppAuthorized, true);
}

// A file made on the web or by another app: out of sight of the app's own access,
// seen by whole-drive access as not authorised for the app.
TEST_F(DriveClientTest, FilesOfOtherAppsNeedWholeDriveAccess) {
    // The folder and "mine" count as made by this app, and only the file with byThisApp = false is
    // foreign. Both clients look into the same folder, so any difference in the results comes from
    // their access.
    std::string folder = drive.addFolder({.name = "docs"});
    drive.addFile({.name = "mine", .parent = folder});
    std::string web = drive.addFile({.name = "from the web", .parent = folder, .content = "w", .byThisApp = false});

    FileList narrow = client->list(folder, std::nullopt);
    ASSERT_EQ(narrow.files.size(), 1u);
    EXPECT_EQ(narrow.files[0].name, "mine");
    // A hidden file is reported as not found, not as forbidden, so a caller with narrow access
    // cannot tell it from an id that does not exist.
    EXPECT_EQ(driveErrorOf([&] { client->get(web); }), DriveError(Kind::notFound));

    FileList wide = wideClient->list(folder, std::nullopt);
    ASSERT_EQ(wide.files.size(), 2u);
    // Here isAppAuthorized has a value for both files, true for the app's own and false for the
    // other, so it is compared by value and not just tested for presence.
    EXPECT_EQ(wide.files[0].isAppAuthorized, true);
    EXPECT_EQ(wide.files[1].name, "from the web");
    EXPECT_EQ(wide.files[1].isAppAuthorized, false);
    EXPECT_EQ(wideClient->get(web).isAppAuthorized, false);
}

TEST_F(DriveClientTest, GetsOneFile) {
    std::string id = drive.addFile({.name = "n.txt", .content = "hello"});
    DriveFile f = client->get(id);
    EXPECT_EQ(f.id, id);
    EXPECT_EQ(f.name, "n.txt");
    EXPECT_EQ(f.size, 5);
    EXPECT_EQ(f.trashed, false);
    // A single get passes the bare field list, whereas a listing wraps it as files(...). The wide
    // client sends its longer list to the same address.
    EXPECT_EQ(param(lastRequest(kFiles + "/" + id), "fields"), kShort);
    wideClient->get(id);
    EXPECT_EQ(param(lastRequest(kFiles + "/" + id), "fields"), kWide);

    EXPECT_EQ(driveErrorOf([&] { client->get("missing"); }), DriveError(Kind::notFound));
    EXPECT_EQ(requests(kFiles + "/missing").size(), 1u) << "a 404 is never retried";
}

TEST_F(DriveClientTest, CreatesFoldersAtTheTopOrUnderAReservedId) {
    // With no parent given, the body names none and the server puts the folder in the drive's
    // root. The exact comparison of the body below also shows that a missing id and missing
    // properties are left out, not sent as null.
    DriveFile top = wideClient->createFolder("Top", std::nullopt, std::nullopt);
    EXPECT_TRUE(top.isFolder());
    // madeEmpty tells the caller that this call has just created the folder, so it can have no
    // children yet. A folder that was merely found leaves it unset, as the root tests below check.
    EXPECT_EQ(top.madeEmpty, true);
    EXPECT_EQ(top.parents, std::vector<std::string>{drive.rootId()});
    auto sent = lastRequest(kFiles);
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(param(sent, "fields"), kShort) << "the short list even for a whole-drive client";
    EXPECT_EQ(sent.header("Content-Type"), "application/json; charset=UTF-8");
    EXPECT_EQ(json::parse(sent.body), json::parse(R"({"name":"Top","mimeType":"application/vnd.google-apps.folder"})"));

    std::vector<std::string> ids = client->generateIds(3);
    ASSERT_EQ(ids.size(), 3u);
    auto asked = lastRequest(kFiles + "/generateIds");
    EXPECT_EQ(param(asked, "count"), "3");
    EXPECT_EQ(param(asked, "space"), "drive");
    EXPECT_EQ(param(asked, "type"), "files");

    // The middle one of the three reserved ids is used, so ids can be taken in any order. The
    // narrow client can create inside a folder made through the wide one, since both act for the
    // same app.
    DriveFile inner = client->createFolder("Inner", top.id, std::map<std::string, std::string>{{"tdKey", "v"}}, ids[1]);
    EXPECT_EQ(inner.id, ids[1]);
    EXPECT_EQ(inner.parents, std::vector<std::string>{top.id});
    EXPECT_EQ(inner.appProperties, (std::map<std::string, std::string>{{"tdKey", "v"}}));
    EXPECT_EQ(json::parse(lastRequest(kFiles).body)["id"], ids[1]);

    // A name that is not UTF-8 cannot travel as JSON: nothing is sent.
    size_t before = requests(kFiles).size();
    EXPECT_THROW(client->createFolder("bad\xff", std::nullopt, std::nullopt), std::invalid_argument);
    EXPECT_EQ(requests(kFiles).size(), before);

    // An id the server did not hand out, or one already used, is refused.
    EXPECT_EQ(driveErrorOf([&] { client->createFolder("x", std::nullopt, std::nullopt, "made-up"); }).status(), 400);
    // ids[1] now belongs to "Inner", so using it again is a conflict (409), whereas an id that was
    // not reserved is a bad request (400). This line depends on the creation above.
    EXPECT_EQ(driveErrorOf([&] { client->createFolder("x", std::nullopt, std::nullopt, ids[1]); }).status(), 409);
}

TEST_F(DriveClientTest, UpdatesNamesPropertiesAndParents) {
    std::string a = drive.addFolder({.name = "A"});
    std::string b = drive.addFolder({.name = "B"});
    std::string id = drive.addFile({.name = "f", .parent = a, .appProperties = {{"tdMode", "644"}, {"tdKeep", "1"}}});

    // A property with no value travels as JSON null and deletes the key, and keys that are not
    // mentioned are kept. Starting from tdMode and tdKeep, removing tdMode and adding tdNew leaves
    // tdKeep and tdNew.
    DriveFile renamed = wideClient->update(id, "g", {}, {},
                                           std::map<std::string, std::optional<std::string>>{{"tdMode", std::nullopt},
                                                                                             {"tdNew", "x"}});
    auto sent = lastRequest(kFiles + "/" + id);
    EXPECT_EQ(sent.method, "PATCH");
    EXPECT_EQ(json::parse(sent.body), json::parse(R"({"name":"g","appProperties":{"tdMode":null,"tdNew":"x"}})"));
    // The two empty parent lists must add no parameters, so fields is the only one. It is the
    // short list although the whole-drive client is asking.
    EXPECT_EQ(sent.query, (std::map<std::string, std::string>{{"fields", kShort}}));
    EXPECT_EQ(renamed.name, "g");
    EXPECT_EQ(renamed.appProperties, (std::map<std::string, std::string>{{"tdKeep", "1"}, {"tdNew", "x"}}));
    // A new file starts at version 1 and every change accepted in this test adds one: 2 after the
    // rename, 3 after the move.
    EXPECT_EQ(renamed.version, 2);

    // A move travels entirely in the query. With no new name and no properties the JSON body is an
    // empty object, and the name given before survives.
    DriveFile moved = client->update(id, std::nullopt, {b}, {a}, std::nullopt);
    sent = lastRequest(kFiles + "/" + id);
    EXPECT_EQ(sent.body, "{}");
    EXPECT_EQ(param(sent, "addParents"), b);
    EXPECT_EQ(param(sent, "removeParents"), a);
    EXPECT_EQ(moved.parents, std::vector<std::string>{b});
    EXPECT_EQ(moved.name, "g");
    EXPECT_EQ(moved.version, 3);

    // Two parents at once: the ids travel joined, and Drive refuses a second parent.
    DriveError refused = driveErrorOf([&] { client->update(id, std::nullopt, {a, b}, {}, std::nullopt); });
    EXPECT_EQ(param(lastRequest(kFiles + "/" + id), "addParents"), a + "," + b);
    EXPECT_EQ(refused.status(), 403);
    EXPECT_EQ(refused.reason(), "cannotAddParent");
    // The refused update must leave no trace: the version is still 3, as it was after the move.
    EXPECT_EQ(drive.file(id)->version, 3);
}

TEST_F(DriveClientTest, SetsModificationTimesWithMilliseconds) {
    std::string id = drive.addFile({.name = "f"});
    // 1714558830 seconds after the epoch is 2024-05-01 10:20:30 UTC. The request must write the
    // milliseconds even though they are zero.
    const SystemTime when = SystemTime(std::chrono::seconds(1'714'558'830));
    std::optional<DriveFile> f = wideClient->setModified(id, when);
    auto sent = lastRequest(kFiles + "/" + id);
    EXPECT_EQ(sent.body, R"({"modifiedTime":"2024-05-01T10:20:30.000Z"})");
    // Unlike update and createFolder, setModified asks for the client's own list, so a whole-drive
    // client gets the wide fields back.
    EXPECT_EQ(param(sent, "fields"), kWide);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->modifiedTime, when);

    // failNext replaces the next answer, here with a success whose body is JSON null. The client
    // reports this as no file instead of throwing.
    drive.server().failNext(kFiles + "/" + id, {.status = 200, .body = "null"});
    EXPECT_EQ(client->setModified(id, when), std::nullopt);
}

TEST_F(DriveClientTest, TrashesOwnItemsAndRefusalsBecomeEACCES) {
    std::string mine = drive.addFile({.name = "mine"});
    client->trash(mine);
    auto sent = lastRequest(kFiles + "/" + mine);
    EXPECT_EQ(sent.body, R"({"trashed":true})");
    // Only the id is asked for, because trash hands no file back to its caller.
    EXPECT_EQ(sent.query, (std::map<std::string, std::string>{{"fields", "id"}}));
    EXPECT_TRUE(drive.file(mine)->trashed);

    std::string theirs = drive.addFile({.name = "theirs", .ownedByMe = false});
    // The refusal has to arrive as a std::system_error with permission_denied, so the test catches
    // it by that type and looks at the code. The item itself must stay out of the trash.
    try {
        client->trash(theirs);
        ADD_FAILURE() << "trash of a shared file succeeded";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::permission_denied);
    }
    EXPECT_FALSE(drive.file(theirs)->trashed);

    // An item that does not exist is not a refusal, and stays a DriveError of kind notFound.
    EXPECT_EQ(driveErrorOf([&] { client->trash("gone"); }), DriveError(Kind::notFound));

    // A rate limit is retried, and outliving all eight sends it stays a DriveError.
    drive.failNext(kFiles + "/" + mine, 403, "userRateLimitExceeded", "User Rate Limit Exceeded", std::nullopt, 8);
    // The first trash call in this test went to the same path, so only the difference between the
    // two counts belongs to the retries.
    size_t before = requests(kFiles + "/" + mine).size();
    DriveError limited = driveErrorOf([&] { client->trash(mine); });
    EXPECT_EQ(limited, DriveError::http(403, "userRateLimitExceeded", "User Rate Limit Exceeded"));
    EXPECT_EQ(requests(kFiles + "/" + mine).size() - before, 8u);
    // Eight sends have seven waits between them: there is none before the first send and none
    // after the last, when the error goes to the caller.
    EXPECT_EQ(clock.sleeps().size(), 7u);
}

TEST_F(DriveClientTest, DeletesForGoodAndAMissingItemCountsAsDone) {
    std::string folder = drive.addFolder({.name = "f"});
    std::string inner = drive.addFile({.name = "x", .parent = folder});
    // Deleting the folder takes its content along, so the file inside must be gone from the drive
    // as well. The request carries no body, no content type and no query.
    client->remove(folder);
    auto sent = lastRequest(kFiles + "/" + folder);
    EXPECT_EQ(sent.method, "DELETE");
    EXPECT_TRUE(sent.body.empty());
    EXPECT_TRUE(sent.header("Content-Type").empty());
    EXPECT_TRUE(sent.query.empty());
    EXPECT_FALSE(drive.file(folder));
    EXPECT_FALSE(drive.file(inner));

    // The server has no such item any more, and remove takes that as the state the caller wanted.
    // This makes a repeated delete harmless, while a real refusal, as for the shared file below,
    // still throws.
    EXPECT_NO_THROW(client->remove(folder));
    EXPECT_NO_THROW(client->remove("never-was"));
    std::string theirs = drive.addFile({.name = "theirs", .ownedByMe = false});
    EXPECT_EQ(driveErrorOf([&] { client->remove(theirs); }).reason(), "insufficientFilePermissions");
}

TEST_F(DriveClientTest, ServesTheContractsDefaults) {
    // Calls go through the CloudDrive interface, so this checks what a caller sees who knows only
    // the contract and not the Google client.
    CloudDrive& backend = *client;
    EXPECT_FALSE(backend.pathAddressed());
    EXPECT_FALSE(backend.deletesForReal());

    std::string parent = drive.addFolder({.name = "p"});
    std::vector<std::string> ids = backend.generateIds(2);
    // The result is keyed by the reserved id, with either a file or an error under each. The
    // second folder names a parent that does not exist, so the batch must return one of each and
    // not throw as a whole.
    auto made = backend.createFolders({{ids[0], "one", parent, {{"tdMode", "755"}}}, {ids[1], "two", "missing", {}}});
    ASSERT_EQ(made.size(), 2u);
    ASSERT_TRUE(made.at(ids[0]).file);
    EXPECT_EQ(made.at(ids[0]).file->id, ids[0]);
    EXPECT_EQ(made.at(ids[0]).file->madeEmpty, true);
    EXPECT_TRUE(made.at(ids[1]).error) << "one failure leaves the others alone";
    EXPECT_EQ(drive.file(ids[0])->appProperties, (std::map<std::string, std::string>{{"tdMode", "755"}}));

    // Here a link is an ordinary text/plain file whose content is the target path. It carries the
    // properties passed in, which is where the tdLink mark comes from.
    DriveFile link = backend.createLink("l", parent, "../target", std::string("../target"), {{"tdLink", "1"}});
    EXPECT_EQ(link.parents, std::vector<std::string>{parent});
    EXPECT_EQ(drive.file(link.id)->content, "../target");
    EXPECT_EQ(drive.file(link.id)->mimeType, "text/plain");
    EXPECT_EQ(drive.file(link.id)->appProperties, (std::map<std::string, std::string>{{"tdLink", "1"}}));
}

// --- Drive root, trash folder and key file ---

const std::string kRootSearch =
    "mimeType='application/vnd.google-apps.folder' and appProperties has { key='tdRoot' and value='1' } and trashed=false";

// The root is recognised by its tdRoot property, not by its name or place, so the user may rename
// and move it without the client making another.
TEST_F(DriveClientTest, CreatesTheRootOnceAndFindsItAfterwards) {
    DriveFile root = client->findOrCreateRoot();
    EXPECT_EQ(root.name, "Tarvel Drive");
    EXPECT_EQ(root.madeEmpty, true);
    EXPECT_EQ(root.parents, std::vector<std::string>{drive.rootId()});
    EXPECT_EQ(root.appProperties, (std::map<std::string, std::string>{{"tdRoot", "1"}}));

    // The search and the creation go to the same path, so the search is the first request and the
    // creation follows it. Comparing the whole query also proves that no owners clause was added
    // for the narrow client.
    auto search = requests(kFiles).front();
    EXPECT_EQ(search.method, "GET");
    EXPECT_EQ(search.query, (std::map<std::string, std::string>{{"q", kRootSearch},
                                                                {"pageSize", "1"},
                                                                {"orderBy", "createdTime"},
                                                                {"fields", "files(" + kShort + ")"}}));

    // Renamed and moved by the user: still found by its marker.
    std::string elsewhere = drive.addFolder({.name = "Elsewhere"});
    client->update(root.id, "Mine now", {elsewhere}, {drive.rootId()}, std::nullopt);
    DriveFile again = client->findOrCreateRoot();
    EXPECT_EQ(again.id, root.id);
    // An existing root may already have children, so madeEmpty must stay unset here.
    EXPECT_EQ(again.madeEmpty, std::nullopt);
    // The old root has moved into "Elsewhere", which leaves that folder as the only child of the
    // drive's root. A second root would make it two.
    EXPECT_EQ(drive.children(drive.rootId()).size(), 1u) << "nothing new was created";

    // In the drive's trash it no longer counts: a new root is made.
    client->trash(root.id);
    EXPECT_NE(client->findOrCreateRoot().id, root.id);
}

TEST_F(DriveClientTest, TheOldestMarkedRootWins) {
    using std::chrono::hours;
    const SystemTime base = SystemTime(std::chrono::seconds(1'700'000'000));
    // "newer" is added before "older", so taking the first match in order of insertion would give
    // the wrong one. The folder with another value and the plain file are older than both, and
    // would win if the search let them through.
    drive.addFolder({.name = "newer", .appProperties = {{"tdRoot", "1"}}, .createdTime = base + hours(2)});
    drive.addFolder({.name = "other value", .appProperties = {{"tdRoot", "yes"}}, .createdTime = base});
    std::string older = drive.addFolder({.name = "older", .appProperties = {{"tdRoot", "1"}}, .createdTime = base + hours(1)});
    drive.addFile({.name = "a file", .appProperties = {{"tdRoot", "1"}}, .createdTime = base});

    EXPECT_EQ(client->findOrCreateRoot().id, older);
    // One request means that the search alone gave the answer and no creation followed. The four
    // items in the drive's root confirm it.
    EXPECT_EQ(requests(kFiles).size(), 1u);
    EXPECT_EQ(drive.children(drive.rootId()).size(), 4u);
}

TEST_F(DriveClientTest, TheOwnersClauseKeepsSharedFoldersOut) {
    const SystemTime base = SystemTime(std::chrono::seconds(1'700'000'000));
    // The shared folder is an hour older than the own one, so ordering by creation time alone
    // picks it. Only the owners clause can change the outcome.
    std::string shared = drive.addFolder(
        {.name = "someone's", .appProperties = {{"tdRoot", "1"}}, .ownedByMe = false, .createdTime = base});
    std::string own = drive.addFolder(
        {.name = "mine", .appProperties = {{"tdRoot", "1"}}, .createdTime = base + std::chrono::hours(1)});

    // Without the clause the search takes whatever is oldest...
    EXPECT_EQ(client->findOrCreateRoot().id, shared);
    EXPECT_EQ(param(lastRequest(kFiles), "q"), kRootSearch);
    // ...with it, only the account's own folders.
    EXPECT_EQ(client->findOrCreateRoot(true).id, own);
    EXPECT_EQ(param(lastRequest(kFiles), "q"), kRootSearch + " and 'me' in owners");
    // A whole-drive token always asks for own folders, first connect included.
    EXPECT_EQ(wideClient->findOrCreateRoot().id, own);
    EXPECT_EQ(param(lastRequest(kFiles), "q"), kRootSearch + " and 'me' in owners");
    EXPECT_EQ(param(lastRequest(kFiles), "fields"), "files(" + kShort + ")") << "searches never ask the wide list";
}

TEST_F(DriveClientTest, FindsTheTrashFolderOnlyAmongTheRootsChildren) {
    std::string root = drive.addFolder({.name = "Tarvel Drive", .appProperties = {{"tdRoot", "1"}}});
    // The stray folder carries the trash mark but lies in the drive's root. The search names the
    // app's root as parent, so the stray must not be taken.
    drive.addFolder({.name = "stray", .appProperties = {{"tdTrash", "1"}}});

    DriveFile trash = client->findOrCreateTrash(root);
    EXPECT_EQ(trash.name, ".td-trash");
    EXPECT_EQ(trash.parents, std::vector<std::string>{root});
    EXPECT_EQ(trash.appProperties, (std::map<std::string, std::string>{{"tdTrash", "1"}}));
    auto search = requests(kFiles).front();
    EXPECT_EQ(param(search, "q"), "'" + root + "' in parents and appProperties has { key='tdTrash' and value='1' } and trashed=false");
    EXPECT_EQ(param(search, "pageSize"), "1");
    EXPECT_EQ(param(search, "orderBy"), "createdTime");

    // The second call must find the folder made by the first, leaving the root with a single
    // child.
    EXPECT_EQ(client->findOrCreateTrash(root).id, trash.id);
    EXPECT_EQ(drive.children(root).size(), 1u);
}

TEST_F(DriveClientTest, FindsTheKeyFileWithoutEverCreatingOne) {
    std::string root = drive.addFolder({.name = "Tarvel Drive", .appProperties = {{"tdRoot", "1"}}});
    EXPECT_EQ(client->findMeta(root), std::nullopt);
    // The one request is the search. A missing key file is reported as no value, and creating one
    // is left to the caller.
    EXPECT_EQ(requests(kFiles).size(), 1u);
    EXPECT_EQ(param(lastRequest(kFiles), "q"),
              "'" + root + "' in parents and appProperties has { key='tdMeta' and value='1' } and trashed=false");
    EXPECT_TRUE(drive.children(root).empty());

    std::string key = drive.addFile({.name = ".td-meta", .parent = root, .appProperties = {{"tdMeta", "1"}}, .content = "{}"});
    auto found = client->findMeta(root);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, key);
    EXPECT_EQ(found->size, 2);
}

TEST_F(DriveClientTest, StartTokenRequestHasNoQuery) {
    std::string first = client->startPageToken();
    EXPECT_FALSE(first.empty());
    auto sent = lastRequest("/drive/v3/changes/startPageToken");
    EXPECT_TRUE(sent.query.empty());
    drive.addFile({.name = "x"});
    // Adding a file is a change, so the token handed out afterwards must differ from the first
    // one.
    EXPECT_NE(client->startPageToken(), first);
}

}  // namespace
}  // namespace tarvel::testing
