// Ids and paths, listings, drive folders, folder batches, moves and the change feed,
// against the local Dropbox.
#include "DropboxFixture.h"

#include "Platform/Cancelled.h"

#include <thread>
#include "CloudAccess/EngineError.h"

namespace tarvel::testing {
namespace {

using namespace std::chrono_literals;

// A provisional id stands for a folder that may not exist in the cloud yet. The store decides what
// it means: with an alias it gives the real id, with a row but no alias it is busy, and with
// neither it is not found.
TEST_F(DropboxFixture, ProvisionalIdsResolveFromTheStoreWithoutRequests) {
    auto store = openStore();
    auto c = makeClient(store);
    std::string bound = c->generateIds(1).at(0);
    std::string waiting = c->generateIds(1).at(0);
    EXPECT_TRUE(bound.starts_with("/.td-new-"));
    // The prefix has 9 characters and the rest has the 36 of a UUID in upper case.
    EXPECT_EQ(bound.size(), 9u + 36u);
    for (char ch : bound.substr(9)) EXPECT_TRUE(ch == '-' || std::isdigit(ch) || std::isupper(ch)) << bound;
    std::string real = server.addFolder("/Docs");
    store->upsert({folderItem(bound, rootId(), "Docs")}, true);
    // Binds the provisional id to the server's id. The other id gets a row but no alias, so it
    // keeps waiting.
    ASSERT_TRUE(store->addAlias(bound, real));
    store->upsert({folderItem(waiting, rootId(), "new")}, true);

    // Counted before the lookups, so the check below proves that none of them went to the server.
    size_t before = server.api().requests().size();
    EXPECT_EQ(c->knownPath(bound), real);
    EXPECT_EQ(c->knownPath("id:plain"), "id:plain");
    try {
        c->knownPath(waiting);
        ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.kind(), EngineError::Kind::busy);
    }
    EXPECT_EQ(driveErrorOf([&] { c->knownPath("/.td-new-UNKNOWN"); }).kind(), DriveError::Kind::notFound);
    EXPECT_EQ(server.api().requests().size(), before);
    // Cached after the first read: the store is not asked again.
    store.reset();
    EXPECT_EQ(c->knownPath(bound), real);
    // Without a store an unresolved id waits.
    EXPECT_THROW(client->knownPath(waiting), EngineError);

    // Listing the bound folder's parent reports it under its provisional id.
    auto c2 = makeClient(openStore());
    // A new client on a reopened store still knows the alias, so the binding outlives the client
    // that first used it.
    FileList top = c2->list(rootId(), std::nullopt);
    ASSERT_EQ(top.files.size(), 1u);
    EXPECT_EQ(top.files[0].id, bound);
}

// The root has the empty path, and its id names the account. path() refuses a root id of another
// account, but asks the server for the account once more before it does, so that count rises by
// one.
TEST_F(DropboxFixture, RootPathsAndParents) {
    server.addFile("/A/b.txt", "x");
    EXPECT_EQ(client->path(rootId()), "");
    size_t accounts = server.count("users/get_current_account");
    EXPECT_EQ(client->path(rootId()), "");
    EXPECT_EQ(server.count("users/get_current_account"), accounts);  // cached
    EXPECT_EQ(driveErrorOf([&] { client->path("dbx-root:dbid:other"); }).kind(), DriveError::Kind::notFound);
    EXPECT_EQ(server.count("users/get_current_account"), accounts + 1);

    // The server finds paths without regard to letter case, and the client gives its own path in
    // lower case.
    DriveFile b = client->get(server.entry("/a/B.TXT")->id);
    EXPECT_EQ(b.parents, std::vector<std::string>{server.entry("/a")->id});
    EXPECT_EQ(client->path(b.id), "/a/b.txt");
    // A root id of another account still reads this drive's root.
    EXPECT_EQ(client->get("dbx-root:dbid:other").id, rootId());
    EXPECT_EQ(driveErrorOf([&] { client->get("dbx-all:cursor"); }).kind(), DriveError::Kind::notFound);
}

// Dropbox entries have no app properties here, so the marks are derived from names: a suffix for
// encryption and links, fixed names for the trash, meta and readme entries. A folder keeps
// ".tdlink" as part of its name and gets no link mark.
TEST_F(DropboxFixture, ListingsDeriveMarksFromNamesAndPage) {
    server.addFile("/report.pdf.tdenc", "e");
    server.addFile("/a.tdlink", "target");
    server.addFolder("/f.tdlink");
    server.addFolder("/.td-trash");
    server.addFile("/.td-meta", "keys");
    server.addFile("/Tarvel Drive README.txt", "read me");
    server.addFile("/f.tdlink/Tarvel Drive README.txt", "not the readme");
    // Six entries lie in the root, so the listing needs one page of four and one continuation with
    // two.
    server.setPageLimit(4);

    std::vector<DriveFile> all = client->listAll(rootId());
    EXPECT_EQ(server.requests("files/list_folder").at(0).body, R"({"limit":2000,"path":""})");
    EXPECT_EQ(server.count("files/list_folder/continue"), 1u);
    std::map<std::string, DriveFile> byName;
    for (auto& f : all) byName[f.name] = f;
    ASSERT_EQ(byName.size(), 6u);
    EXPECT_EQ(byName["report.pdf"].appProperties, (std::map<std::string, std::string>{{"tdEnc", "1"}}));
    EXPECT_EQ(byName["a"].appProperties, (std::map<std::string, std::string>{{"tdLink", "1"}}));
    EXPECT_FALSE(byName["f.tdlink"].appProperties);
    EXPECT_TRUE(byName["f.tdlink"].isFolder());
    EXPECT_EQ(byName[".td-trash"].appProperties->at("tdTrash"), "1");
    EXPECT_EQ(byName[".td-meta"].appProperties->at("tdMeta"), "1");
    EXPECT_EQ(byName["Tarvel Drive README.txt"].appProperties->at("tdReadme"), "1");
    for (auto& f : all) EXPECT_EQ(f.parents, std::vector<std::string>{rootId()});
    // The readme's name counts in the root alone, so the copy in this folder stays unmarked.
    auto inner = client->listAll(byName["f.tdlink"].id);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_FALSE(inner[0].appProperties);
}

// The second call for the root or the trash must find what the first one made. The upload and
// folder counts stay at one to prove it.
TEST_F(DropboxFixture, DriveFoldersAreFoundOrMadeOnce) {
    DriveFile root = client->findOrCreateRoot();
    EXPECT_EQ(root.id, rootId());
    EXPECT_EQ(root.name, "Tarvel Drive");
    EXPECT_TRUE(root.isFolder());
    EXPECT_TRUE(root.modifiedTime);
    EXPECT_FALSE(root.parents);
    ASSERT_TRUE(server.entry("/.td-root"));
    // The marker file at "/.td-root" records that the root has been set up; finding it spares the
    // second call an upload.
    EXPECT_EQ(lastArg("files/upload"), (json{{"autorename", true}, {"mode", "add"}, {"mute", true}, {"path", "/.td-root"}}));
    client->findOrCreateRoot();
    EXPECT_EQ(server.count("files/upload"), 1u);
    EXPECT_EQ(server.count("users/get_current_account"), 2u);

    // A missing meta file is an empty result, not an error, and nothing is created for it.
    EXPECT_FALSE(client->findMeta(root.id));
    DriveFile trash = client->findOrCreateTrash(root.id);
    EXPECT_EQ(trash.appProperties->at("tdTrash"), "1");
    EXPECT_EQ(client->findOrCreateTrash(root.id).id, trash.id);
    EXPECT_EQ(server.count("files/create_folder_v2"), 1u);
    server.addFile("/.td-meta", "k");
    EXPECT_EQ(client->findMeta(root.id)->appProperties->at("tdMeta"), "1");
}

// Sends 2501 entries through createFolders: one folder that already exists, 2499 new ones and one
// whose parent is still waiting. Each entry gets its own result, so a failure of one does not
// spoil the others.
TEST_F(DropboxFixture, FolderBatchesOfAThousandWithAsyncPollsAndBoundIds) {
    auto store = openStore();
    auto c = makeClient(store);
    std::string secret = c->createFolder("Secret", std::nullopt, std::map<std::string, std::string>{{"tdEnc", "1"}}).id;
    ASSERT_TRUE(server.entry("/Secret.tdenc"));
    EXPECT_EQ(c->get(secret).name, "Secret");
    // The encrypted folder is stored as "Secret.tdenc", and this plain name equals it apart from
    // letter case, hence the conflict.
    EXPECT_EQ(driveErrorOf([&] { c->createFolder("secret.tdenc", std::nullopt, std::nullopt); }).status(), 409);

    server.addFolder("/existing");
    // Each job answers three checks as unfinished and the fourth as done, so three batches make
    // the 12 checks counted below.
    server.setFolderJobChecks(3);
    std::vector<std::string> ids = c->generateIds(2500);
    std::string waitingParent = c->generateIds(1).at(0);
    store->upsert({folderItem(waitingParent, rootId(), "later")}, true);
    std::vector<CloudDrive::FolderEntry> entries;
    for (int i = 0; i < 2500; ++i) entries.push_back({ids[i], i == 0 ? "existing" : "f" + std::to_string(i), rootId(), {}});
    // The parent has no real id yet, so this entry fails by itself and never enters a batch: the
    // batch sizes add up to 2500, not 2501.
    entries.push_back({"child-of-waiting", "c", waitingParent, {}});
    std::vector<Item> local;
    for (const auto& e : entries) local.push_back(folderItem(e.id, rootId(), e.name));
    // The rows go in before the call, so that the provisional ids are known to the store when they
    // are bound to real ones.
    store->upsert(local, true);
    auto results = c->createFolders(entries);

    ASSERT_EQ(results.size(), 2501u);
    auto batches = server.requests("files/create_folder_batch");
    ASSERT_EQ(batches.size(), 3u);
    std::vector<size_t> sizes;
    for (auto& b : batches) sizes.push_back(json::parse(b.body)["paths"].size());
    EXPECT_EQ(sizes, (std::vector<size_t>{1000, 1000, 500}));
    EXPECT_EQ(json::parse(batches[1].body)["paths"][0], "/f1000");
    EXPECT_EQ(server.count("files/create_folder_batch/check"), 12u);
    auto sleeps = clock.sleeps();
    // These are the first batch's waits: the pause doubles from half a second and stays at two
    // seconds from then on.
    std::vector<Duration> polls(sleeps.begin(), sleeps.begin() + 4);
    EXPECT_EQ(polls, (std::vector<Duration>{500ms, 1s, 2s, 2s}));

    ASSERT_TRUE(results["child-of-waiting"].error);
    EXPECT_THROW(std::rethrow_exception(results["child-of-waiting"].error), EngineError);
    // A folder that was already there is taken over, not reported as a conflict. It is not marked
    // as made empty, since it may hold files.
    const auto& existing = results[ids[0]];
    ASSERT_TRUE(existing.file) << "existing folder";
    EXPECT_EQ(existing.file->id, ids[0]);
    EXPECT_FALSE(existing.file->madeEmpty);
    const auto& made = results[ids[1700]];
    ASSERT_TRUE(made.file);
    // The result keeps the provisional id that the caller passed in, while the store's alias holds
    // the server's id.
    EXPECT_EQ(made.file->id, ids[1700]);
    EXPECT_EQ(made.file->madeEmpty, true);
    EXPECT_EQ(store->realId(ids[1700]), server.entry("/f1700")->id);
    // The batch result already taught the client this path, so resolving it costs no request.
    size_t before = server.api().requests().size();
    EXPECT_EQ(c->path(ids[1700]), "/f1700");
    EXPECT_EQ(server.api().requests().size(), before);
}

// Polling has a limit, and reaching it gives the entry a retryable error instead of blocking
// forever. createFolders itself does not throw; the error is stored in the entry's result.
TEST_F(DropboxFixture, AFolderJobThatNeverFinishesFailsItsGroupAsTransient) {
    server.setFolderJobChecks(-1);
    auto results = client->createFolders({{"id:local", "x", rootId(), {}}});
    ASSERT_TRUE(results["id:local"].error);
    try {
        std::rethrow_exception(results["id:local"].error);
    } catch (const DriveError& e) {
        EXPECT_EQ(e.kind(), DriveError::Kind::http);
        EXPECT_TRUE(e.isRetryable());
    }
    EXPECT_GT(server.count("files/create_folder_batch/check"), 100u);
    // A stop request ends the polling too, and marks the request trouble.
    std::stop_source stop;
    auto flag = std::make_shared<HTTPRetry::Flag>();
    // createFolders blocks this thread, so the stop has to come from another one, once the server
    // has counted 200 checks.
    std::thread stopper([&] {
        server.api().waitForCount("/2/files/create_folder_batch/check", 200);
        stop.request_stop();
    });
    {
        // The scope covers this one call, and the flag is read after it has ended.
        HTTPRetry::Flag::Scope scope(flag);
        results = client->createFolders({{"id:local", "y", rootId(), {}}}, stop.get_token());
    }
    stopper.join();
    ASSERT_TRUE(results["id:local"].error);
    EXPECT_THROW(std::rethrow_exception(results["id:local"].error), std::exception);
    EXPECT_TRUE(flag->done());
}

// Follows one file through a case change, a repeated name, a failed rename, a move with encryption
// and its deletion. Each step starts from the path the previous one left behind.
TEST_F(DropboxFixture, RenamesMovesAndDeletes) {
    std::string id = server.addFile("/docs/report.pdf", "r");
    std::string other = server.addFolder("/other");
    // A change of letter case only: two moves through a temporary name.
    DriveFile renamed = client->update(id, "Report.pdf", {}, {}, std::nullopt);
    EXPECT_EQ(renamed.name, "Report.pdf");
    auto moves = server.requests("files/move_v2");
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(json::parse(moves[0].body)["to_path"], "/docs/Report (renaming).pdf");
    // Without autorename a clash on the final name is an error, not a silently numbered copy.
    EXPECT_EQ(json::parse(moves[1].body), (json{{"from_path", id}, {"to_path", "/docs/Report.pdf"}, {"autorename", false}}));
    EXPECT_EQ(server.pathDisplay(id), "/docs/Report.pdf");

    // The same name in the same folder moves nothing (Dropbox refuses that move).
    EXPECT_EQ(client->update(id, "Report.pdf", {}, {}, std::nullopt).id, id);
    EXPECT_EQ(server.count("files/move_v2"), 2u);

    // A failed second move puts the item back.
    server.failAfter("files/move_v2", 1, 409, "to/conflict/file");
    EXPECT_EQ(driveErrorOf([&] { client->update(id, "REPORT.pdf", {}, {}, std::nullopt); }).status(), 409);
    EXPECT_EQ(server.pathDisplay(id), "/docs/Report.pdf");
    EXPECT_EQ(json::parse(server.requests("files/move_v2").back().body)["to_path"], "/docs/Report.pdf");

    // Moves to another folder with a case change are one move; encryption adds the mark.
    size_t before = server.count("files/move_v2");
    // An item has one path and so one parent, which is why the parent to remove can be any text.
    // Of the two properties just the encryption survives, as a suffix of the name; "tdMode" does
    // not come back.
    DriveFile moved = client->update(id, "report.pdf", {other}, {"ignored"},
                                     std::map<std::string, std::optional<std::string>>{{"tdEnc", "1"}, {"tdMode", "644"}});
    EXPECT_EQ(server.count("files/move_v2"), before + 1);
    EXPECT_EQ(server.pathDisplay(id), "/other/report.pdf.tdenc");
    EXPECT_EQ(moved.parents, std::vector<std::string>{other});
    EXPECT_EQ(moved.appProperties, (std::map<std::string, std::string>{{"tdEnc", "1"}}));

    // A deletion mark deletes for good.
    DriveFile marked = client->update(id, std::nullopt, {}, {},
                                      std::map<std::string, std::optional<std::string>>{{"tdDeletedAt", "2024"}});
    EXPECT_EQ(marked.appProperties->at("tdDeletedAt"), "2024");
    EXPECT_FALSE(server.entry(id));
    client->remove(id);                  // already gone
    makeClient(openStore())->remove("/.td-new-UNKNOWN");  // never made
    // The deletion mark sent one request and the repeated remove another. The provisional id that
    // was never made sent none.
    EXPECT_EQ(server.count("files/delete_v2"), 2u);
}

// The feed reports a deletion by path, so the client has to find the id itself: from what it has
// seen, or from the store's ids. A deletion of a path that neither knows is left out.
TEST_F(DropboxFixture, TheRecursiveChangeFeedReportsDeletionsByKnownIds) {
    std::string a = server.addFile("/a.txt", "a");
    std::string b = server.addFile("/dir/b.txt", "b");
    server.addFile("/unseen.txt", "u");
    // Taken before the changes, so that the page below holds exactly what happened after this
    // point.
    std::string token = client->startPageToken();
    EXPECT_EQ(lastArg("files/list_folder/get_latest_cursor"), (json{{"path", ""}, {"recursive", true}}));

    client->get(a);  // the client has seen /a.txt
    storeIds["/dir/b.txt"] = "local-b";
    server.removeElsewhere("/a.txt");
    server.removeElsewhere("/dir/b.txt");
    server.removeElsewhere("/unseen.txt");  // known to nobody: no change
    server.addFile("/dir/new.txt", "n");
    // Made and deleted within one page. The creation teaches the client the id, which lets the
    // deletion right after it be reported.
    std::string passing = server.addFile("/passing", "x");
    server.removeElsewhere("/passing");

    ChangePage page = client->changes(token);
    ASSERT_FALSE(page.nextPageToken);
    ASSERT_TRUE(page.newStartPageToken);
    // Of the six events after the token and the first three deletions, order is kept and the
    // unseen file's is missing, which leaves five.
    ASSERT_EQ(page.changes.size(), 5u);
    EXPECT_EQ(page.changes[0], (DriveChange{a, true, std::nullopt}));
    EXPECT_EQ(page.changes[1], (DriveChange{"local-b", true, std::nullopt}));
    EXPECT_EQ(page.changes[2].file->name, "new.txt");
    EXPECT_EQ(page.changes[2].file->parents, std::vector<std::string>{server.entry("/dir")->id});
    EXPECT_EQ(page.changes[3].fileId, passing);
    EXPECT_EQ(page.changes[4], (DriveChange{passing, true, std::nullopt}));
    EXPECT_TRUE(client->changes(*page.newStartPageToken).changes.empty());

    server.resetCursors();
    // A cursor the server has dropped comes back as a 409 with the reason "reset", distinct from
    // an empty page.
    DriveError reset = driveErrorOf([&] { client->changes(*page.newStartPageToken); });
    EXPECT_EQ(reset.status(), 409);
    EXPECT_EQ(reset.reason(), "reset/..");
}

// Two files hold the path /a/x one after the other. When the client learns that x now lives in /b,
// it must forget x's old path without dropping y, which has taken it over. Otherwise the deletion
// below would name the wrong file or none.
TEST_F(DropboxFixture, AMovedItemLeavesItsOldPathToWhatLivesThereNow) {
    std::string a = server.addFolder("/a");
    std::string b = server.addFolder("/b");
    std::string x = server.addFile("/a/x", "x");
    client->list(a, std::nullopt);              // learns x at /a/x
    // Goes through a second client, so the first one still believes x is at its old path.
    makeClient()->update(x, std::nullopt, {b}, {}, std::nullopt);  // moved by another process
    std::string y = server.addFile("/a/x", "y");
    client->list(a, std::nullopt);              // learns y at /a/x
    EXPECT_EQ(client->get(x).parents, std::vector<std::string>{b});  // learns x at /b/x

    std::string token = client->startPageToken();
    server.removeElsewhere("/a/x");
    ChangePage page = client->changes(token);
    ASSERT_EQ(page.changes.size(), 1u);
    EXPECT_EQ(page.changes[0], (DriveChange{y, true, std::nullopt}));
}

TEST_F(DropboxFixture, SharedLinksFallBackToTheListOnConflict) {
    std::string id = server.addFile("/share.txt", "s");
    std::string url = client->sharedLink(id);
    EXPECT_TRUE(url.starts_with("https://www.dropbox.com/scl/fi/"));
    EXPECT_EQ(client->sharedLink(id), url);
    // Both calls try to create the link. The second is refused because the link exists, and the
    // client then reads it from the list.
    EXPECT_EQ(server.count("sharing/create_shared_link_with_settings"), 2u);
    EXPECT_EQ(lastArg("sharing/list_shared_links"), (json{{"direct_only", true}, {"path", id}}));
    EXPECT_EQ(driveErrorOf([&] { client->sharedLink("id:gone"); }).kind(), DriveError::Kind::notFound);
}

// A failed download must leave the earlier file untouched, so the size is checked again after the
// item has gone and the second attempt has failed.
TEST_F(DropboxFixture, DownloadsReplaceTheDestinationOnlyWhenWhole) {
    std::string id = server.addFile("/d.bin", std::string(100000, 'd'));
    auto dest = home.path() / "d.bin";
    client->download(id, dest);
    EXPECT_EQ(std::filesystem::file_size(dest), 100000u);
    server.removeElsewhere(id);
    EXPECT_EQ(driveErrorOf([&] { client->download(id, dest); }).kind(), DriveError::Kind::notFound);
    EXPECT_EQ(std::filesystem::file_size(dest), 100000u);
    DriveError e = driveErrorOf([&] { client->readRange(id, {0, 0}); });
    EXPECT_EQ(e.kind(), DriveError::Kind::notFound) << e.status() << " " << e.reason().value_or("");
    client->warmContentConnection();
}

}  // namespace
}  // namespace tarvel::testing
