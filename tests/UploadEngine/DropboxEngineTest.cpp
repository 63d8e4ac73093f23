// The real upload engine over the real Dropbox client against the local Dropbox:
// small files sharing one batched commit, chunked uploads resumed after a dropped
// connection, transient refusals that still land once, encrypted names and conflict
// copies. The engine runs on a manual clock; the client's back-off waits are recorded.
#include "Dropbox/DropboxClient.h"
#include "Dropbox/DropboxNames.h"
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"
#include "Platform/DefaultsSuite.h"
#include "Store/MetadataStore.h"
#include "Store/Settings.h"
#include "UploadEngine/UploadEngine.h"
#include "fakes/FakeDropbox.h"
#include "fakes/RecordingClock.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>

namespace tarvel::testing {
namespace {

constexpr int64_t kChunk = 33'554'432;

class DropboxEngine : public TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        dir_ = home() / "engine";
        std::filesystem::create_directories(dir_ / "local");
        DropboxClient::Options o;
        o.apiHost = server.apiURL();
        o.contentHost = server.contentURL();
        o.clock = &clientClock;
        client = std::make_unique<DropboxClient>(
            session,
            [this](bool force) {
                if (force) ++refreshes;
                return std::string("fake-access-token");
            },
            nullptr, nullptr, o);
        root = client->rootID();
        store = std::make_unique<MetadataStore>(dir_ / "db.sqlite", clock);
        settings = std::make_unique<Settings>(DefaultsSuite(dir_ / "config", "suite"));
        store->setAccount(Account("a@b.c", root, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, false));
    }
    void TearDown() override {
        server.releaseStalls();
        if (engine) engine->stop();
        engine.reset();
        client.reset();
        TempHome::TearDown();
    }

    void start() {
        make();
        engine->start(false);
    }
    // The engine, not started yet: what is staged waits for start().
    void make() {
        engine = std::make_unique<UploadEngine>(
            *store, *client, *settings, dir_ / "staging", dir_ / "recovered", "Studio", root,
            UploadEngine::PullFunction{}, 0, [this] { return key(); }, clock);
        engine->setNotifier([](const std::string&) {});
        engine->setMonitorFactory({});
    }
    std::optional<SymmetricKey> key() {
        std::lock_guard l(keyMutex_);
        return masterKey_;
    }
    void setKey(SymmetricKey k) {
        std::lock_guard l(keyMutex_);
        masterKey_ = std::move(k);
    }
    std::filesystem::path local(const std::string& name, const std::string& content) {
        std::filesystem::path p = dir_ / "local" / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    void stageNew(const std::string& id, const std::string& name, const std::string& content, bool encrypt = false) {
        engine->stage(local(id, content), root, name, std::nullopt, std::nullopt, std::nullopt, encrypt, std::nullopt,
                      std::nullopt, id);
    }
    void stageOver(const std::string& id, const std::string& target, const std::string& name,
                   const std::string& content, int64_t base) {
        engine->stage(local(id, content), root, name, target, base, std::nullopt, false, std::nullopt, std::nullopt,
                      id);
    }
    void settle() { ASSERT_TRUE(engine->waitIdle(std::chrono::seconds(60))) << "the engine did not go idle"; }
    // Settles, moving virtual time on in retry-sized steps while `id` is not done.
    void untilDone(const std::string& id) {
        for (int round = 0; round < 40; ++round) {
            settle();
            if (row(id).state == UploadState::done) return;
            clock.advance(std::chrono::seconds(30));
        }
        ADD_FAILURE() << id << " never finished: " << row(id).lastError.value_or("");
    }
    Upload row(const std::string& id) { return store->upload(id).value(); }
    std::string cloud(const std::string& path) {
        auto e = server.entry(path);
        return e ? e->content : "<missing " + path + ">";
    }
    static std::string bytes(size_t n, char seed) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = char(seed + (i * 7 + i / 251) % 26);
        return s;
    }

public:  // the case tables below reach these through the fixture
    FakeDropbox server;
    HttpSession session{HttpSession::Options{}};
    RecordingClock clientClock;
    std::unique_ptr<DropboxClient> client;
    std::string root;
    std::atomic<int> refreshes{0};
    ManualClock clock;
    std::unique_ptr<MetadataStore> store;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<UploadEngine> engine;

private:
    std::filesystem::path dir_;
    std::mutex keyMutex_;
    std::optional<SymmetricKey> masterKey_;
};

// More small files than there are lanes all send their bytes while the first batch
// is held on the wire: an upload waiting on the shared commit holds no lane, so the
// rest arrive together in the next batch.
TEST_F(DropboxEngine, SmallFilesWaitingOnTheSharedCommitLeaveTheirLanesAndLandTogether) {
    start();
    const int lanes = settings->parallelUploads() + engine->smallLaneCap();
    const int files = lanes + 4;
    server.stallNext("files/upload_session/finish_batch_v2");
    // The first file alone: nothing else is on its way, so its batch goes at once.
    stageNew("u0", "f0.txt", "body 0");
    engine->kick(true);
    ASSERT_TRUE(server.api().waitForStalled(1));
    for (int i = 1; i < files; ++i) stageNew("u" + std::to_string(i), "f" + std::to_string(i) + ".txt", "body " + std::to_string(i));
    engine->kick(true);

    EXPECT_TRUE(server.content().waitForCount("/2/files/upload_session/start", size_t(files)))
        << "uploads waiting on the held commit kept their lanes";
    server.releaseStalls();
    settle();

    auto batches = server.requests("files/upload_session/finish_batch_v2");
    ASSERT_EQ(batches.size(), 2u);
    size_t entries = 0;
    for (const auto& b : batches) entries += nlohmann::json::parse(b.body).at("entries").size();
    EXPECT_EQ(entries, size_t(files));
    EXPECT_EQ(server.count("files/upload_session/finish"), 0u);
    for (int i = 0; i < files; ++i) {
        EXPECT_EQ(row("u" + std::to_string(i)).state, UploadState::done) << i;
        EXPECT_EQ(cloud("/f" + std::to_string(i) + ".txt"), "body " + std::to_string(i));
    }
    EXPECT_TRUE(engine->snapshot().parked.empty());
    EXPECT_TRUE(engine->snapshot().running.empty());
}

// A burst of small files, more than the lanes and more than one kick looks at, is
// committed with one request: the batch waits for the uploads still on their way.
TEST_F(DropboxEngine, ABurstOfSmallFilesSharesOneBatchedCommit) {
    make();
    const int files = 150;
    for (int i = 0; i < files; ++i) stageNew("u" + std::to_string(i), "f" + std::to_string(i) + ".txt", "body " + std::to_string(i));
    engine->start(false);
    engine->kick(true);
    settle();

    auto batches = server.requests("files/upload_session/finish_batch_v2");
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(batches[0].body).at("entries").size(), size_t(files));
    for (int i = 0; i < files; ++i) {
        EXPECT_EQ(row("u" + std::to_string(i)).state, UploadState::done) << i;
        EXPECT_EQ(cloud("/f" + std::to_string(i) + ".txt"), "body " + std::to_string(i));
    }
    // A lone file afterwards is not held for anyone.
    stageNew("lone", "lone.txt", "alone");
    engine->kick(true);
    settle();
    EXPECT_EQ(row("lone").state, UploadState::done);
    EXPECT_EQ(server.count("files/upload_session/finish_batch_v2"), 2u);
}

// A finish whose connection drops is resumed by the next run from the offset Dropbox
// holds (its incorrect_offset answer), in the same session, without resending.
TEST_F(DropboxEngine, ChunkedUploadResumesItsSessionAfterADroppedFinish) {
    start();
    const std::string body = bytes(size_t(kChunk) + 1, 'c');
    server.dropNext("files/upload_session/finish");
    stageNew("big", "big.bin", body);
    engine->kick(true);
    untilDone("big");

    EXPECT_EQ(server.count("files/upload_session/start"), 1u);
    EXPECT_EQ(server.count("files/upload_session/finish"), 2u);
    size_t fullAppends = 0;
    for (const auto& r : server.requests("files/upload_session/append_v2"))
        if (r.body.size() == size_t(kChunk)) ++fullAppends;
    EXPECT_EQ(fullAppends, 1u) << "the stored 32 MiB were sent again";
    EXPECT_EQ(server.count("files/upload_session/finish_batch_v2"), 0u);
    ASSERT_EQ(server.entry("/big.bin")->content.size(), body.size());
    EXPECT_TRUE(cloud("/big.bin") == body);
    EXPECT_EQ(row("big").resultDriveId, server.entry("/big.bin")->id);
}

// Refusals the client rides out on its own: the upload lands once, unchanged.
TEST_F(DropboxEngine, TransientRefusalsStillLandEachFileOnce) {
    struct Before {
        size_t sleeps, starts, batches;
        int refreshes;
    };
    struct Case {
        const char* name;
        std::function<void(FakeDropbox&)> fault;
        std::function<void(DropboxEngine&, const Before&)> check;
    };
    // Whether the client waited between `low` and `high` since `before`.
    auto slept = [](DropboxEngine& t, const Before& before, Duration low, Duration high) {
        auto all = t.clientClock.sleeps();
        for (size_t i = before.sleeps; i < all.size(); ++i)
            if (all[i] >= low && all[i] < high) return true;
        return false;
    };
    const std::vector<Case> cases = {
        // Dropbox's Retry-After is not read: the runner's own back-off decides.
        {"429 with Retry-After on the session start",
         [](FakeDropbox& s) { s.failNext("files/upload_session/start", 429, "too_many_requests/", 30); },
         [&](DropboxEngine& t, const Before& b) {
             EXPECT_TRUE(slept(t, b, std::chrono::seconds(1), std::chrono::seconds(2)));
             EXPECT_FALSE(slept(t, b, std::chrono::seconds(2), std::chrono::hours(1)));
             EXPECT_EQ(t.server.count("files/upload_session/start") - b.starts, 2u);
         }},
        {"too_many_write_operations for the entry",
         [](FakeDropbox& s) { s.tooManyWritesNext(1); },
         [&](DropboxEngine& t, const Before& b) {
             EXPECT_TRUE(slept(t, b, std::chrono::seconds(2), std::chrono::seconds(3)));
             EXPECT_EQ(t.server.count("files/upload_session/finish_batch_v2") - b.batches, 2u);
         }},
        {"an expired token",
         [](FakeDropbox& s) { s.expireTokenNext(1); },
         [](DropboxEngine& t, const Before& b) { EXPECT_EQ(t.refreshes.load() - b.refreshes, 1); }},
    };
    start();
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "t" + std::to_string(n++);
        const Before before{clientClock.sleeps().size(), server.count("files/upload_session/start"),
                            server.count("files/upload_session/finish_batch_v2"), refreshes.load()};
        c.fault(server);
        stageNew(id, id + ".txt", "payload of " + id);
        engine->kick(true);
        untilDone(id);
        EXPECT_EQ(cloud("/" + id + ".txt"), "payload of " + id);
        EXPECT_EQ(server.children("").size(), size_t(n)) << "one file per upload";
        EXPECT_EQ(server.count("files/upload_session/finish"), 0u);
        c.check(*this, before);
    }
}

// A new encrypted file lands under its encrypted name only, with the sealed bytes.
TEST_F(DropboxEngine, EncryptedFilesLandUnderEncryptedNames) {
    setKey(SymmetricKey::random());
    start();
    stageNew("e", "secret plans.txt", "attack at dawn", true);
    engine->kick(true);
    untilDone("e");
    auto files = server.children("");
    ASSERT_EQ(files.size(), 1u);
    const std::string stored = files[0].name;
    ASSERT_TRUE(stored.ends_with(".tdenc")) << stored;
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    EXPECT_EQ(TDNames::decName(stored.substr(0, stored.size() - 6), TDKeys::nameKey(*key())), "secret plans.txt");
    EXPECT_EQ(int64_t(files[0].content.size()), TDE1::ciphertextSize(14));
    EXPECT_EQ(files[0].content.find("attack"), std::string::npos);
}

// An overwrite of a file changed elsewhere since the edit began keeps both: the
// other edit at the name, this one as a conflict copy beside it.
TEST_F(DropboxEngine, OverwriteOfAFileChangedElsewhereBecomesAConflictCopy) {
    const std::string id = server.addFile("/doc.txt", "first");
    const int64_t base = dropbox::revisionVersion(server.entry(id)->rev);
    server.editElsewhere(id, "their edit");
    start();
    stageOver("mine", id, "doc.txt", "my edit", base);
    engine->kick(true);
    untilDone("mine");

    EXPECT_EQ(cloud("/doc.txt"), "their edit");
    auto files = server.children("");
    ASSERT_EQ(files.size(), 2u);
    const auto& copy = files[0].id == id ? files[1] : files[0];
    EXPECT_EQ(copy.content, "my edit");
    EXPECT_NE(copy.name, "doc.txt");
    EXPECT_TRUE(copy.name.starts_with("doc")) << copy.name;
    EXPECT_EQ(row("mine").resultDriveId, copy.id);
    EXPECT_FALSE(row("mine").targetDriveId);
}

// An overwrite based on the file's current rev replaces it in place, through its own
// session finish rather than the shared batch.
TEST_F(DropboxEngine, OverwriteOfAnUnchangedFileReplacesItInPlace) {
    const std::string id = server.addFile("/doc.txt", "first");
    start();
    stageOver("mine", id, "doc.txt", "second", dropbox::revisionVersion(server.entry(id)->rev));
    engine->kick(true);
    untilDone("mine");
    EXPECT_EQ(cloud(id), "second");
    EXPECT_EQ(server.children("").size(), 1u);
    EXPECT_EQ(server.count("files/upload_session/finish"), 1u);
    EXPECT_EQ(server.count("files/upload_session/finish_batch_v2"), 0u);
    EXPECT_EQ(row("mine").resultDriveId, id);
}

}  // namespace
}  // namespace tarvel::testing
