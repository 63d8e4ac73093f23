// Upload sessions, single uploads, commits and the batched commit queue, against the
// local Dropbox.
#include "DropboxFixture.h"

#include "Dropbox/DropboxArgs.h"
#include "Dropbox/DropboxNames.h"
#include "Platform/Cancelled.h"

#include <future>
#include <thread>

namespace tarvel::testing {
namespace {

// Follows uploads along their different ways to a commit. A new file of up to kChunk bytes goes
// into a closed session and is committed by the shared queue through finish_batch_v2, while a
// larger file or a replacement finishes outside the batch. The URL from startResumableUpload
// carries the commit, and the session id once there is one, from call to call. Queue tests stall
// the server or announce commits to settle which entries share a batch, then read the futures and
// the recorded requests.
constexpr int64_t kChunk = 33'554'432;

// Without parents the field stays unset and the file lands in the root, as "/big" does below.
DriveMetadata newFile(const std::string& name, const std::vector<std::string>& parents = {}) {
    DriveMetadata md;
    md.name = name;
    if (!parents.empty()) md.parents = parents;
    return md;
}

// Lists the API host's requests first and the content host's after them, so the result is not in
// time order. Dropping three characters turns "/2/files/upload" into "files/upload".
std::vector<std::string> endpoints(const FakeDropbox& server) {
    std::vector<std::string> out;
    for (const auto* host : {&const_cast<FakeDropbox&>(server).api(), &const_cast<FakeDropbox&>(server).content()})
        for (const auto& r : host->requests()) out.push_back(r.path.substr(3));
    return out;
}

class DropboxUploads : public DropboxFixture {
protected:
    // Runs an upload the way the engine does: 32 MiB chunks from the last offset.
    UploadStatus run(DropboxClient& c, const std::string& url, const std::string& bytes, int64_t from = 0) {
        int64_t total = static_cast<int64_t>(bytes.size());
        int64_t offset = from;
        while (true) {
            // A file of kChunk + 1 bytes goes out as 33,554,432 bytes and then 1. An empty file
            // gives n = 0 and still makes one call, which is what commits it.
            size_t n = static_cast<size_t>(std::min<int64_t>(kChunk, total - offset));
            UploadStatus s = c.uploadChunk(url, bytes.substr(static_cast<size_t>(offset), n), offset, total);
            if (s.isComplete()) return s;
            // Continues from the offset the client reports, not from offset + n. An upload may
            // report all its bytes as stored and still be incomplete; the next pass then sends an
            // empty chunk that commits it.
            offset = s.nextOffset;
        }
    }
    // Puts the bytes straight into a closed session on the server, so queue tests send only
    // commits. The cursor offset must equal the number of bytes stored. The local session is an id
    // and hides the fixture's HTTP session.
    json entryFor(const std::string& path, const std::string& bytes) {
        std::string session = server.openSession(bytes, true);
        return {{"cursor", {{"session_id", session}, {"offset", bytes.size()}}},
                {"commit", dropbox::commitArg(path, "add", std::nullopt)}};
    }
    // Every request's arguments, to check no private key reached Dropbox.
    bool privateKeysSent() {
        for (const auto* host : {&server.api(), &server.content()})
            for (const auto& r : host->requests()) {
                // Arguments travel in the header on some calls and in the body on others, so both
                // are searched. The cut at 4,096 bytes avoids copying whole chunks of file
                // content.
                std::string text = r.header("Dropbox-API-Arg") + r.body.substr(0, 4096);
                if (text.find("tdFileID") != std::string::npos || text.find("tdEncName") != std::string::npos) return true;
            }
        return false;
    }
};

TEST_F(DropboxUploads, NewFilesUpTo32MiBGoThroughOneBatchedCommit) {
    // Exactly kChunk bytes is the largest size that still takes the batched way; the next test
    // sends one byte more.
    std::string bytes(static_cast<size_t>(kChunk), 'x');
    std::string url = client->startResumableUpload(newFile("big"), kChunk, "application/octet-stream", std::nullopt);
    // The query begins with the commit because no session exists yet; the session is opened when
    // the bytes arrive.
    EXPECT_TRUE(url.starts_with("dropbox-upload:?commit="));
    // Starting a small upload may read the account but sends nothing else, so an upload dropped at
    // this point leaves nothing on the server.
    EXPECT_TRUE(endpoints(server).empty() || endpoints(server) == std::vector<std::string>{"users/get_current_account"});
    UploadStatus done = run(*client, url, bytes);
    ASSERT_TRUE(done.isComplete());
    EXPECT_EQ(done.file->size, kChunk);
    EXPECT_EQ(lastArg("files/upload_session/start"), (json{{"close", true}}));
    EXPECT_EQ(server.count("files/upload_session/finish_batch_v2"), 1u);
    EXPECT_EQ(server.count("files/upload_session/finish"), 0u);
    EXPECT_EQ(server.entry("/big")->content, bytes);

    // An empty file: one session start without bytes, then the batch.
    std::string empty = client->startResumableUpload(newFile("empty"), 0, "", std::nullopt);
    ASSERT_TRUE(client->uploadChunk(empty, "", 0, 0).isComplete());
    EXPECT_EQ(server.entry("/empty")->content, "");
    // A session-less URL takes the whole file in one call only.
    EXPECT_EQ(driveErrorOf([&] { client->uploadChunk(empty, "x", 4 << 20, 8 << 20); }).kind(),
              DriveError::Kind::uploadSessionExpired);
    EXPECT_EQ(driveErrorOf([&] { client->queryUploadStatus(empty, 0); }).kind(), DriveError::Kind::uploadSessionExpired);
}

TEST_F(DropboxUploads, LargerFilesAppendAndFinishOnTheirOwnAndResumeInANewProcess) {
    // One byte over the limit is the smallest file that needs a second chunk. Its last byte
    // differs, so the body of the finish call can be recognised.
    std::string bytes(static_cast<size_t>(kChunk + 1), 'y');
    bytes.back() = 'z';
    std::string url = client->startResumableUpload(newFile("bigger"), kChunk + 1, "", std::nullopt);
    // Here the session is opened at the start and left open, since more than one call will add to
    // it.
    EXPECT_EQ(lastArg("files/upload_session/start"), (json{{"close", false}}));
    UploadStatus first = client->uploadChunk(url, bytes.substr(0, kChunk), 0, kChunk + 1);
    EXPECT_EQ(first, UploadStatus::incomplete(kChunk));
    EXPECT_EQ(lastArg("files/upload_session/append_v2")["close"], false);

    // Another process picks the upload up from the stored URL.
    client.reset();
    // The new client shares no upload state with the old one, so the offset it reports has to come
    // from the URL and the server.
    auto later = makeClient();
    EXPECT_EQ(later->queryUploadStatus(url, kChunk + 1), UploadStatus::incomplete(kChunk));
    UploadStatus done = later->uploadChunk(url, bytes.substr(kChunk), kChunk, kChunk + 1);
    ASSERT_TRUE(done.isComplete());
    json finish = lastArg("files/upload_session/finish");
    // The finish cursor says where its own body begins, not the final size: kChunk bytes are
    // stored and the "z" comes after them.
    EXPECT_EQ(finish["cursor"]["offset"], kChunk);
    EXPECT_EQ(server.requests("files/upload_session/finish").back().body, "z");
    EXPECT_EQ(server.count("files/upload_session/finish_batch_v2"), 0u);
    EXPECT_EQ(server.entry("/bigger")->content, bytes);

    // A session Dropbox forgot: the engine starts over.
    std::string again = later->startResumableUpload(newFile("again"), kChunk + 1, "", std::nullopt);
    server.expireSessions();
    EXPECT_EQ(driveErrorOf([&] { later->queryUploadStatus(again, kChunk + 1); }).kind(),
              DriveError::Kind::uploadSessionExpired);
}

TEST_F(DropboxUploads, ReplacementsCommitWhereTheFileIsNowAndNeverSendPrivateKeys) {
    std::string id = server.addFile("/notes.txt", "old");
    DriveMetadata md;
    // The base version is derived from the file's current rev, so the check made at the start
    // passes.
    md.baseVersion = dropbox::revisionVersion(server.entry(id)->rev);
    std::string url = client->startResumableUpload(md, 1, "", id);
    // Even a one-byte replacement gets a session at once, unlike a new file of that size.
    EXPECT_FALSE(dropbox::sessionParts(url).sessionId.empty());
    server.addFolder("/moved");
    HttpRequest move = {};
    // Moves the file after the URL was made. The commit has to find it by id, because the old path
    // would leave the moved file unchanged and create a second one.
    client->update(id, std::nullopt, {server.entry("/moved")->id}, {}, std::nullopt);
    UploadStatus done = client->uploadChunk(url, "n", 0, 1);
    ASSERT_TRUE(done.isComplete());
    EXPECT_EQ(done.file->id, id);
    EXPECT_EQ(server.pathDisplay(id), "/moved/notes.txt");
    EXPECT_EQ(server.entry(id)->content, "n");
    EXPECT_EQ(server.count("files/upload_session/finish_batch_v2"), 0u);

    // A stale base: a different rev and a different hash are refused before any upload.
    md.baseVersion = 42;
    md.baseHash = "nope";
    EXPECT_EQ(driveErrorOf([&] { client->startResumableUpload(md, 1, "", id); }).kind(), DriveError::Kind::changedSinceBase);
    md.baseHash = FakeDropbox::contentHash("n");
    // The version is still the wrong 42, but the hash matches the current content "n". One
    // matching base is enough, so a changed rev over equal bytes does not block the upload.
    EXPECT_NO_THROW(client->startResumableUpload(md, 1, "", id));
    EXPECT_FALSE(privateKeysSent());
}

TEST_F(DropboxUploads, EncryptedReplacementsTakeTheEncryptedNameFirst) {
    std::string id = server.addFile("/plain.txt", "clear");
    DriveMetadata md;
    md.name = "plain.txt";
    // This property marks the content as encrypted and is what makes the client choose the .tdenc
    // name.
    md.appProperties = std::map<std::string, std::optional<std::string>>{{"tdEnc", "1"}};
    std::string url = client->startResumableUpload(md, 6, "", id);
    EXPECT_EQ(dropbox::sessionParts(url).commit["tdEncName"], "plain.txt.tdenc");
    // All 6 bytes are stored, but the upload is not complete: the rename and the commit wait for
    // the empty call at offset 6. Until then the clear file keeps its name and content.
    EXPECT_EQ(client->uploadChunk(url, "cipher", 0, 6), UploadStatus::incomplete(6));
    EXPECT_TRUE(server.entry("/plain.txt"));  // nothing moved yet
    UploadStatus done = client->uploadChunk(url, "", 6, 6);
    ASSERT_TRUE(done.isComplete());
    EXPECT_FALSE(server.entry("/plain.txt"));
    ASSERT_TRUE(server.entry("/plain.txt.tdenc"));
    EXPECT_EQ(server.entry("/plain.txt.tdenc")->content, "cipher");
    // Callers see the name without the suffix, although the server stores "plain.txt.tdenc".
    EXPECT_EQ(done.file->name, "plain.txt");

    // The one-request upload does the same, and sends no private key either.
    std::string other = server.addFile("/memo", "clear");
    // Only the name changes; md still carries the tdEnc property from above.
    md.name = "memo";
    DriveFile f = client->upload("sealed", md, "", other);
    EXPECT_FALSE(server.entry("/memo"));
    ASSERT_TRUE(server.entry("/memo.tdenc"));
    EXPECT_EQ(server.entry("/memo.tdenc")->content, "sealed");
    EXPECT_EQ(f.appProperties->at("tdEnc"), "1");
    EXPECT_FALSE(privateKeysSent());
}

TEST_F(DropboxUploads, AlreadyUploadedComparesTheWholeContent) {
    // 5 MiB is more than one 4 MiB block of Dropbox's content hash, so the comparison has to cover
    // a full block and a partial one.
    std::string stored(5 << 20, 'a');
    std::string id = server.addFile("/docs/same.bin", stored);
    std::string edited = stored;
    edited[10] = 'b';  // same size, same tail
    int reads = 0;
    // Returns a reader that owns its copy of the bytes, while reads is shared by every reader made
    // here.
    auto reader = [&](const std::string& bytes) {
        return [&reads, bytes](int64_t offset, size_t count) {
            ++reads;
            return bytes.substr(static_cast<size_t>(offset), count);
        };
    };
    int64_t total = static_cast<int64_t>(stored.size());
    EXPECT_FALSE(client->alreadyUploaded({}, id, total, reader(edited)));
    auto same = client->alreadyUploaded({}, id, total, reader(stored));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->id, id);
    std::string folder = server.entry("/docs")->id;
    // Without an id the file is looked up by folder and name, and equal content counts just the
    // same.
    EXPECT_TRUE(client->alreadyUploaded(newFile("same.bin", {folder}), std::nullopt, total, reader(stored)));
    // From here on the local file must not be read: another size, a missing entry or a folder at
    // the path settles the answer without hashing.
    reads = 0;
    EXPECT_FALSE(client->alreadyUploaded(newFile("same.bin", {folder}), std::nullopt, total + 1, reader(stored)));
    EXPECT_FALSE(client->alreadyUploaded(newFile("absent", {folder}), std::nullopt, total, reader(stored)));
    EXPECT_FALSE(client->alreadyUploaded(newFile("docs"), std::nullopt, 0, reader("")));
    EXPECT_EQ(reads, 0);
}

// The session URL an earlier run stored leads to the file its commit made, whatever
// name the upload has now; only the same bytes count.
TEST_F(DropboxUploads, CommittedUploadIsFoundAtTheSessionsPathWithTheSameBytes) {
    const std::string stored(5 << 20, 'a');
    std::string edited = stored;
    edited[10] = 'b';  // same size, same tail
    std::string id = server.addFile("/docs/kept.bin", stored);
    const std::string folder = server.entry("/docs")->id;
    const int64_t total = static_cast<int64_t>(stored.size());
    auto reader = [](const std::string& bytes) {
        return [bytes](int64_t offset, size_t count) { return bytes.substr(static_cast<size_t>(offset), count); };
    };
    // The file already exists, but making the URL does not commit anything. At 5 MiB it stays
    // below kChunk, so the URL holds the commit path and no session.
    const std::string kept = client->startResumableUpload(newFile("kept.bin", {folder}), total, "", std::nullopt);
    const std::string absent = client->startResumableUpload(newFile("absent.bin", {folder}), total, "", std::nullopt);
    json replacing = dropbox::commitArg("/docs/kept.bin", "overwrite", std::nullopt);
    // Names the file to be replaced. Path and bytes match the stored file, yet equal content at
    // that path does not count for a replacement.
    replacing["tdFileID"] = id;
    // Only the first case may find the file; the others change the session URL, the bytes or the
    // size.
    struct Case {
        const char* what;
        std::string session;
        std::string bytes;
        int64_t total;
        bool found;
    } cases[] = {
        {"the committed bytes", kept, stored, total, true},
        {"an edit of the same size", kept, edited, total, false},
        {"another size", kept, stored + "x", total + 1, false},
        {"nothing at the path", absent, stored, total, false},
        {"a replacement's session", dropbox::sessionURL("", replacing), stored, total, false},
        {"a URL of another form", "https://example.invalid/x", stored, total, false},
        {"the folder itself", dropbox::sessionURL("", dropbox::commitArg("/docs", "add", std::nullopt)), "", 0, false},
    };
    for (const Case& c : cases) {
        // The size passed in belongs to the local file, so stored + "x" goes with total + 1 and
        // the reader never runs past its bytes.
        auto file = client->committedUpload(c.session, c.total, reader(c.bytes));
        EXPECT_EQ(file.has_value(), c.found) << c.what;
        if (file) {
            EXPECT_EQ(file->id, id) << c.what;
        }
    }
}

// Uploads announced as coming hold a gathering batch until they arrive, so a burst
// shares one request; a full batch goes out without waiting for them.
TEST_F(DropboxUploads, AnnouncedUploadsJoinTheBatchTheyAreComingTo) {
    client->expectCommits(2);
    std::vector<std::future<UploadStatus>> results;
    // A thousand entries fill a batch, so it leaves although two uploads are still announced.
    // Queueing a commit does not lower that number; only expectCommits(-1) does.
    for (int i = 0; i < 1000; ++i) results.push_back(client->commitLater(entryFor("/g/f" + std::to_string(i), "x"), 1));
    // Waiting here settles the full batch first, so the next two commits start a new one.
    for (auto& r : results) ASSERT_TRUE(r.get().isComplete());
    auto first = client->commitLater(entryFor("/g/first", "1"), 1);
    client->expectCommits(-1);
    // Must be queued before the last expectCommits(-1). Once the number reaches zero the batch may
    // leave, and the first commit could go alone.
    auto second = client->commitLater(entryFor("/g/second", "2"), 1);
    client->expectCommits(-1);
    EXPECT_TRUE(first.get().isComplete());
    EXPECT_TRUE(second.get().isComplete());
    std::vector<size_t> sizes;
    for (const auto& r : server.requests("files/upload_session/finish_batch_v2"))
        sizes.push_back(json::parse(r.body)["entries"].size());
    // One full batch, then the two announced uploads together; the lone commit below makes the
    // third request.
    EXPECT_EQ(sizes, (std::vector<size_t>{1000, 2}));
    // Nothing announced: a lone commit goes at once.
    EXPECT_TRUE(client->commitLater(entryFor("/g/lone", "l"), 1).get().isComplete());
    EXPECT_EQ(server.count("files/upload_session/finish_batch_v2"), 3u);
}

TEST_F(DropboxUploads, CommitsQueuedDuringABatchGoOutTogetherAtMostAThousandAtATime) {
    // Holding the first batch on the server keeps the sender busy, so everything queued afterwards
    // has to wait behind it.
    server.stallNext("files/upload_session/finish_batch_v2");
    std::vector<std::future<UploadStatus>> results;
    results.push_back(client->commitLater(entryFor("/b/first", "1"), 1));
    // Without this wait the first commit might still be in the queue and share a batch with the
    // ones that follow.
    ASSERT_TRUE(server.api().waitForStalled(1));
    for (int i = 0; i < 1001; ++i) results.push_back(client->commitLater(entryFor("/b/f" + std::to_string(i), "x"), 1));
    server.releaseStalls();
    for (auto& r : results) ASSERT_TRUE(r.get().isComplete());
    std::vector<size_t> sizes;
    for (const auto& r : server.requests("files/upload_session/finish_batch_v2"))
        sizes.push_back(json::parse(r.body)["entries"].size());
    // The 1001 waiting commits exceed the limit by one, so they split into 1000 and 1 after the
    // lone first commit.
    EXPECT_EQ(sizes, (std::vector<size_t>{1, 1000, 1}));
    EXPECT_EQ(server.children("/b").size(), 1002u);
    // Request 1 is the first one after the stall, and its first entry is the oldest waiting
    // commit: the queue keeps its order.
    EXPECT_EQ(json::parse(server.requests("files/upload_session/finish_batch_v2")[1].body)["entries"][0]["commit"]["path"],
              "/b/f0");
}

TEST_F(DropboxUploads, BusyCommitsBackOffAndGiveUpAfterEightSends) {
    server.tooManyWritesNext(8);
    // The eighth busy answer ends the upload with an error, so there are only seven waits between
    // the eight sends.
    DriveError e = driveErrorOf([&] { client->commitBatched(entryFor("/busy", "b"), 1); });
    EXPECT_EQ(e.kind(), DriveError::Kind::http);
    EXPECT_EQ(e.status(), 429);
    EXPECT_EQ(server.count("files/upload_session/finish_batch_v2"), 8u);
    std::vector<int64_t> seconds;
    for (auto d : clock.sleeps()) seconds.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    // Waits double from 2 seconds and stop growing at 64. They add up to 190 seconds, which the
    // recording clock only notes down.
    EXPECT_EQ(seconds, (std::vector<int64_t>{2, 4, 8, 16, 32, 64, 64}));

    server.tooManyWritesNext(2);
    // Two busy answers stay below the limit, so the third send commits the file.
    EXPECT_TRUE(client->commitBatched(entryFor("/busy2", "b"), 1).isComplete());
}

TEST_F(DropboxUploads, CancellationWhileQueuedOrInFlight) {
    // Cancelled while queued behind a batch in flight: at once, and never sent.
    server.stallNext("files/upload_session/finish_batch_v2");
    auto inFlight = client->commitLater(entryFor("/c/flying", "f"), 1);
    ASSERT_TRUE(server.api().waitForStalled(1));
    std::stop_source queued;
    json queuedEntry = entryFor("/c/queued", "q");
    // commitBatched blocks until its entry settles, so it runs on a thread of its own while the
    // test cancels it.
    auto waiting = std::async(std::launch::async, [&] { return client->commitBatched(queuedEntry, 1, queued.get_token()); });
    while (client->waitingCommits() < 2) std::this_thread::yield();  // queued behind the batch in flight
    queued.request_stop();
    // Checked before the stall is released: the cancelled caller must not have to wait for the
    // batch ahead of it.
    EXPECT_THROW(waiting.get(), Cancelled);
    server.releaseStalls();
    EXPECT_TRUE(inFlight.get().isComplete());
    EXPECT_FALSE(server.entry("/c/queued"));

    // Cancelled while its batch is on the wire: a success is delivered...
    server.stallNext("files/upload_session/finish_batch_v2");
    std::stop_source flying;
    auto delivered = std::async(std::launch::async, [&] { return client->commitBatched(entryFor("/c/ok", "o"), 1, flying.get_token()); });
    ASSERT_TRUE(server.api().waitForStalled(1));
    // The request is already with the server, which will commit the file whatever the caller
    // wants, so the result is still reported.
    flying.request_stop();
    server.releaseStalls();
    EXPECT_TRUE(delivered.get().isComplete());

    // ...and a busy answer is not sent again.
    size_t sent = server.count("files/upload_session/finish_batch_v2");
    server.stallNext("files/upload_session/finish_batch_v2");
    // Both faults meet the same request: it is held first and answered as busy after the release,
    // by which time the stop is already requested.
    server.tooManyWritesNext(1);
    std::stop_source busy;
    auto dropped = std::async(std::launch::async, [&] { return client->commitBatched(entryFor("/c/busy", "b"), 1, busy.get_token()); });
    ASSERT_TRUE(server.api().waitForStalled(1));
    busy.request_stop();
    server.releaseStalls();
    EXPECT_THROW(dropped.get(), Cancelled);
    EXPECT_EQ(server.count("files/upload_session/finish_batch_v2"), sent + 1);
    // No step of this test waited, so the stop was noticed before a back-off began.
    EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(DropboxUploads, BatchEntriesSettlePerEntry) {
    json wrongOffset = entryFor("/s/offset", "abc");
    // The session holds 3 bytes but the cursor claims 1.
    wrongOffset["cursor"]["offset"] = 1;
    // Here the offset is right, but the session was never closed, which a batched commit requires.
    json open = {{"cursor", {{"session_id", server.openSession("x", false)}, {"offset", 1}}},
                 {"commit", dropbox::commitArg("/s/open", "add", std::nullopt)}};
    json gone = {{"cursor", {{"session_id", "pid_upload_session:gone"}, {"offset", 1}}},
                 {"commit", dropbox::commitArg("/s/gone", "add", std::nullopt)}};
    // A folder already stands at the target path, so adding a file there is a conflict.
    server.addFolder("/s/taken");
    json taken = entryFor("/s/taken", "t");
    // Nothing is stalled, so the four may share a batch or not; each future must settle by its own
    // entry either way.
    auto a = client->commitLater(wrongOffset, 3);
    auto b = client->commitLater(open, 1);
    auto c = client->commitLater(gone, 1);
    auto d = client->commitLater(taken, 1);
    // A wrong offset is no error: the caller gets the server's offset, 3, and can carry on from
    // there.
    EXPECT_EQ(a.get(), UploadStatus::incomplete(3));
    // An unclosed session is likewise reported as incomplete with its one byte kept, so nothing
    // has to be uploaded again.
    EXPECT_EQ(b.get(), UploadStatus::incomplete(1));
    try {
        // The future rethrows the entry's error from get(); reaching the next line means that none
        // came.
        c.get();
        ADD_FAILURE();
    } catch (const DriveError& e) {
        EXPECT_EQ(e.kind(), DriveError::Kind::uploadSessionExpired);
    }
    try {
        d.get();
        ADD_FAILURE();
    } catch (const DriveError& e) {
        // Compares the whole error: the entry's own failure becomes a 409 with its reason,
        // although it came inside a batch answer.
        EXPECT_EQ(e, DriveError::http(409, "path/conflict/folder", "path/conflict/folder"));
    }
}

}  // namespace
}  // namespace tarvel::testing
