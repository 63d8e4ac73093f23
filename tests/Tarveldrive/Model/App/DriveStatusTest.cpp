#include "ModelFixture.h"

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;

TEST_F(ModelTest, BadgePrecedence) {
    connect(CloudID::google);
    AppModel& m = build();
    Cloud& c = *entry(CloudID::google);
    struct Case {
        const char* what;
        bool signedOut, failedNoRetry, failedWithRetry, offline, waitingReads, paused, active, isMounted;
        BadgeState expected;
    };
    const Case cases[] = {
        {"nothing", false, false, false, false, false, false, false, true, BadgeState::idle},
        {"signed out beats offline", true, false, false, true, true, true, true, true, BadgeState::error},
        {"failed upload without retry", false, true, false, true, false, false, false, true, BadgeState::error},
        {"failed upload with a retry time", false, false, true, false, false, false, false, true, BadgeState::idle},
        {"offline beats waiting reads", false, false, false, true, true, true, true, true, BadgeState::offline},
        {"waiting reads beat a pause", false, false, false, false, true, true, true, true, BadgeState::waiting},
        {"a pause beats uploads", false, false, false, false, false, true, true, true, BadgeState::paused},
        {"uploads while mounted", false, false, false, false, false, false, true, true, BadgeState::syncing},
        {"uploads while not mounted", false, false, false, false, false, false, true, false, BadgeState::paused},
        {"not mounted and idle", false, false, false, false, false, false, false, false, BadgeState::idle},
    };
    for (const Case& k : cases) {
        c.signedOut.set(k.signedOut);
        std::vector<Upload> uploads;
        if (k.failedNoRetry) uploads.push_back(upload("f", UploadState::failed));
        if (k.failedWithRetry) {
            uploads.push_back(upload("r", UploadState::failed));
            uploads.back().retryAt = WallTime(std::chrono::seconds(1'800'000'000));
        }
        if (k.active) uploads.push_back(upload("a", UploadState::uploading));
        c.inFlight.set(uploads);
        m.offline.set(k.offline);
        m.waitingReads.set(k.waitingReads ? std::vector<std::string>{"x"} : std::vector<std::string>{});
        m.syncPausedValue.set(k.paused);
        mounted = k.isMounted;
        EXPECT_EQ(m.badge(), k.expected) << k.what;
    }
}

TEST_F(ModelTest, ReadyToMount) {
    const CloudID second(CloudProvider::google, "3f09a7c1");
    settings->add(second, "work");
    struct Case {
        const char* what;
        bool connectFirst;
        bool firstChosen;
        std::optional<std::string> firstMeta;
        int secondKind;  // 0 none, 1 undecided, 2 decided elsewhere without key
                         // file, 3 no store row
        bool expected;
    };
    const Case cases[] = {
        {"nothing connected", false, true, "m", 0, false},
        {"one cloud with its key file", true, true, "m", 0, true},
        {"a second cloud still choosing does not hold it back", true, true, "m", 1, true},
        {"a second cloud decided elsewhere holds it back", true, true, "m", 2, false},
        {"no cloud ready", true, true, std::nullopt, 1, false},
    };
    for (const Case& k : cases) {
        model.reset();
        std::filesystem::remove_all(paths.supportDir());
        paths.createDirectories();
        defaults.set("setupInSettings",
                     true);  // settled only by the per-account record
        if (k.connectFirst) connect(CloudID::google, "ra", k.firstChosen, k.firstMeta);
        if (k.secondKind == 1) connect(second, "rb", false, std::nullopt);
        if (k.secondKind == 2) connect(second, "rb", true, std::nullopt);
        EXPECT_EQ(build().readyToMount(), k.expected) << k.what;
    }
}

TEST_F(ModelTest, ReadyToMountRefusesAConnectedCloudWhoseRowIsGone) {
    connect(CloudID::google);
    connect(CloudID::dropbox);
    defaults.set("setupInSettings", true);
    AppModel& m = build();
    ASSERT_TRUE(m.readyToMount());
    // Its row disappears from under the model: it is neither ready nor allowed to
    // pass.
    entry(CloudID::dropbox)->store()->setAccount(std::nullopt);
    EXPECT_FALSE(m.readyToMount());
}

TEST_F(ModelTest, TimeLeftSumsRatesAndRemainingBytes) {
    connect(CloudID::google);
    AppModel& m = build();
    Cloud& c = *entry(CloudID::google);
    c.inFlight.set({upload("a", UploadState::uploading, 6'000'000, 1'000'000),
                    upload("b", UploadState::queued, 5'000'000, 0), upload("p", UploadState::paused, 99'000'000, 0)});
    EXPECT_FALSE(m.timeLeft().has_value());
    m.rates.set({{"a", 1.0}});
    EXPECT_FALSE(m.timeLeft().has_value());  // 1 B/s or less gives nothing
    m.rates.set({{"a", 1'500'000.0}, {"b", 500'000.0}});
    ASSERT_TRUE(m.timeLeft().has_value());
    EXPECT_DOUBLE_EQ(*m.timeLeft(), 5.0);  // 10 MB at 2 MB/s
}

TEST_F(ModelTest, WaitingChangesNamesOneCloudOrAll) {
    connect(CloudID::google);
    connect(CloudID::dropbox);
    AppModel& m = build();
    const std::string g = entry(CloudID::google)->name.get();
    using Answer = std::pair<int64_t, std::optional<std::string>>;
    EXPECT_EQ(m.waitingChanges({{"google", 3}, {"dropbox", 0}}), Answer(3, g));
    EXPECT_EQ(m.waitingChanges({{"google", 3}, {"dropbox", 2}}), Answer(5, "your clouds"));
    EXPECT_EQ(m.waitingChanges({{"google", 0}}), Answer(0, std::nullopt));
    EXPECT_EQ(m.waitingChanges({{"sftp-0000ffff", 4}}), Answer(4, "your clouds"));
    EXPECT_EQ(m.waitingChanges({{"google", INT64_MAX}, {"dropbox", 5}}).first, INT64_MAX);
}

TEST_F(ModelTest, StorageFull) {
    AppModel& m = build();
    Cloud& c = *entry(CloudID::google);
    (void)m;
    EXPECT_FALSE(c.storageFull());
    c.about.set(DriveAbout{std::nullopt, 0, 0});
    EXPECT_TRUE(c.storageFull());
    c.about.set(DriveAbout{std::nullopt, 100, 99});
    EXPECT_FALSE(c.storageFull());
    Upload u = upload("q", UploadState::paused);
    u.pausedReason = PauseReason::quota;
    c.inFlight.set({u});
    EXPECT_TRUE(c.storageFull());
}

namespace {

Task<void> answerInto(Task<bool> task, std::shared_ptr<std::optional<bool>> into) { *into = co_await std::move(task); }

}  // namespace

// The idle test of the fix and the updater: a file still being saved (found by the
// rescan at the moment of asking, not by an older count) or an upload uploading or
// committing makes the drive busy; queued, paused and failed uploads do not.
TEST_F(ModelTest, DriveIdleRescansAndCountsOnlyRunningUploads) {
    connect(CloudID::google);
    AppModel& m = build();
    Cloud& c = *entry(CloudID::google);
    const std::filesystem::path scratch = paths.scratchDir(CloudID::google);
    const std::filesystem::path sidecar = scratch / "00000000-0000-4000-8000-000000000001.json";
    struct Case {
        const char* what;
        bool savingOnDisk;
        std::vector<std::string> staleCount;
        std::vector<UploadState> uploads;
        bool idle;
    };
    const Case cases[] = {
        {"nothing", false, {}, {}, true},
        {"queued, paused and failed uploads", false, {}, {UploadState::queued, UploadState::paused, UploadState::failed}, true},
        {"an upload uploading", false, {}, {UploadState::paused, UploadState::uploading}, false},
        {"an upload committing", false, {}, {UploadState::committing}, false},
        {"a file being saved, not yet counted", true, {}, {}, false},
        {"a file saved since the last count", false, {"old.txt"}, {}, true},
    };
    for (const Case& k : cases) {
        std::filesystem::remove_all(scratch);
        if (k.savingOnDisk) {
            std::filesystem::create_directories(scratch);
            std::ofstream(sidecar) << R"({"parent":"root","name":"draft.txt","dirty":true})";
        }
        m.unsavedEditNames.set(k.staleCount);
        std::vector<Upload> uploads;
        for (UploadState state : k.uploads) uploads.push_back(upload(std::to_string(uploads.size()), state));
        c.inFlight.set(uploads);
        auto idle = std::make_shared<std::optional<bool>>();
        start(answerInto(m.driveIdle(), idle));
        clock.settle();
        EXPECT_EQ(*idle, k.idle) << k.what;
        EXPECT_EQ(m.unsavedEditNames->size(), k.savingOnDisk ? 1u : 0u) << k.what << ": the names were refreshed";
    }
}

// A file whose edit is staged as an upload right after the unsaved names were read:
// they are read again at once, so the palette never lists it as both being saved and
// uploading (with a quit question counting it twice).
TEST_F(ModelTest, AnEditStagedAsAnUploadLeavesTheUnsavedNamesAtOnce) {
    connect(CloudID::google);
    AppModel& m = build();
    Cloud& c = *entry(CloudID::google);
    const std::filesystem::path scratch = paths.scratchDir(CloudID::google);
    const std::filesystem::path sidecar = scratch / "00000000-0000-4000-8000-000000000001.json";
    std::filesystem::create_directories(scratch);
    std::ofstream(sidecar) << R"({"parent":"root","name":"draft.txt","dirty":true})";
    m.updateInFlight({upload("older", UploadState::uploading)}, c);
    clock.settle();
    ASSERT_EQ(m.unsavedEditNames.get(), std::vector<std::string>{"draft.txt"});

    // Staged: the sidecar is clean and its upload row appears, within the 2 s in which
    // the names are not otherwise read again.
    std::ofstream(sidecar) << R"({"parent":"root","name":"draft.txt","dirty":false})";
    Upload staged = upload("staged", UploadState::queued);
    staged.name = "draft.txt";
    m.updateInFlight({upload("older", UploadState::uploading), staged}, c);
    clock.settle();
    EXPECT_TRUE(m.unsavedEditNames->empty()) << "still listed as being saved";
}

// What a quit asks about: unsaved edits, and uploads queued, uploading or committing
// unless they are being cancelled.
TEST_F(ModelTest, UnfinishedUploadsLeaveOutPausedFailedAndCancelled) {
    connect(CloudID::google);
    AppModel& m = build();
    Cloud& c = *entry(CloudID::google);
    Upload marked = upload("marked", UploadState::uploading);
    marked.cancelRequested = true;
    c.inFlight.set({upload("queued", UploadState::queued), upload("paused", UploadState::paused),
                    upload("failed", UploadState::failed), upload("committing", UploadState::committing), marked,
                    upload("cancelling", UploadState::uploading)});
    m.cancelling.set({"cancelling"});
    std::vector<std::string> ids;
    for (const Upload& u : m.unfinishedUploads()) ids.push_back(u.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"queued", "committing"}));
    EXPECT_TRUE(m.workToFinish());

    c.inFlight.set({upload("paused", UploadState::paused), upload("failed", UploadState::failed)});
    EXPECT_FALSE(m.workToFinish()) << "a stuck upload never holds a quit back";
    m.unsavedEditNames.set({"draft.txt"});
    EXPECT_TRUE(m.workToFinish());
}
