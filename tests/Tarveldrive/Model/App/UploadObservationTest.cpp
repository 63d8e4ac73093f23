#include "ModelFixture.h"

using namespace std::chrono_literals;
using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;

TEST_F(ModelTest, RatesTakeSamplesAtLeastAThirdOfASecondApartAndSmooth) {
    connect(CloudID::google);
    AppModel& m = build();
    Cloud& c = *entry(CloudID::google);
    auto deliver = [&](int64_t offset) {
        m.updateInFlight({upload("u", UploadState::uploading, 10'000'000, offset)}, c);
    };
    deliver(0);
    EXPECT_TRUE(m.rates->empty());  // a first sample gives no rate
    clock.advance(200ms);
    deliver(100'000);
    EXPECT_TRUE(m.rates->empty());  // too soon: the first sample stays
    clock.advance(300ms);
    deliver(1'000'000);  // 0.5 s after the first sample
    EXPECT_DOUBLE_EQ(m.rates->at("u"), 2'000'000.0);
    clock.advance(1s);
    deliver(2'000'000);  // instant 1 MB/s
    EXPECT_DOUBLE_EQ(m.rates->at("u"), 0.3 * 1'000'000.0 + 0.7 * 2'000'000.0);
    clock.advance(1s);
    deliver(0);  // started over: a negative instant rate blends in
    EXPECT_DOUBLE_EQ(m.rates->at("u"), 0.3 * -2'000'000.0 + 0.7 * 1'700'000.0);
    // Other states take no samples and keep the rate until the upload leaves.
    clock.advance(1s);
    m.updateInFlight({upload("u", UploadState::committing, 10'000'000, 10'000'000)}, c);
    EXPECT_EQ(m.rates->count("u"), 1u);
    m.updateInFlight({}, c);
    EXPECT_TRUE(m.rates->empty());
}

TEST_F(ModelTest, FinishedUploadsAreReportedUnlessCancelled) {
    connect(CloudID::dropbox);
    AppModel& m = build();
    Cloud& c = *entry(CloudID::dropbox);
    Upload plain = upload("plain", UploadState::uploading, 10'000'000);
    Upload askedToCancel = upload("asked", UploadState::uploading);
    askedToCancel.cancelRequested = true;
    Upload beingCancelled = upload("cancelling", UploadState::uploading);
    m.cancelling.set({"cancelling", "asked"});
    m.updateInFlight({plain, askedToCancel, beingCancelled}, c);
    m.updateInFlight({}, c);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "upload_completed");
    EXPECT_EQ(events[0].second, (nlohmann::json{{"size", "10-100MB"}, {"encrypted", false}, {"provider", "dropbox"}}));
    // The cancelling id left with its upload; the one whose row asked to cancel
    // is left alone.
    EXPECT_EQ(m.cancelling.get(), std::set<std::string>{"asked"});
}

TEST_F(ModelTest, SizeBuckets) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "<10MB"},
        {9'999'999, "<10MB"},
        {10'000'000, "10-100MB"},
        {999'999'999, "100MB-1GB"},
        {1'000'000'000, "1-10GB"},
        {10'000'000'000, ">10GB"},
    };
    for (const auto& [size, bucket] : cases) EXPECT_EQ(AppModel::sizeBucket(size), bucket) << size;
}

TEST_F(ModelTest, TheActiveSignalNeedsAMountAndIsReportedOncePerChange) {
    connect(CloudID::google);
    AppModel& m = build();
    Cloud& c = *entry(CloudID::google);
    std::vector<bool> told;
    const Subscription watch = m.uploadsActive.observe([&](bool a) { told.push_back(a); });
    mounted = false;
    m.updateInFlight({upload("u", UploadState::uploading)}, c);
    mounted = true;  // mounting alone reports nothing until the next list
    EXPECT_TRUE(told.empty());
    m.updateInFlight({upload("u", UploadState::uploading)}, c);
    m.updateInFlight({upload("u", UploadState::uploading)}, c);
    m.updateInFlight({}, c);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
    EXPECT_EQ(published.back().uploads, 0);
}

TEST_F(ModelTest, ObservationRestartsAreCoalescedPerCloud) {
    auto store = connect(CloudID::google);
    AppModel& m = build();
    Cloud& c = *entry(CloudID::google);
    m.observeUploads();
    StoreObservation* first = c.observeTask.get();
    ASSERT_NE(first, nullptr);
    const uint64_t started = c.observeRestarts;
    for (int i = 0; i < 20; ++i) m.observeUploads();  // a burst of notices
    EXPECT_EQ(c.observeRestarts, started);
    // A row another process wrote: the folded restart at the end of the gap reads
    // it.
    MetadataStore other(paths.dbURL(CloudID::google));
    other.enqueue(upload("late", UploadState::queued));
    clock.advance(AppModel::observeRestartGap);
    EXPECT_EQ(c.observeRestarts, started + 1);  // one restart for the whole burst
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        queue.runReady();
        return c.inFlight->size() == 1;
    }));
    // Once the gap has passed, a notice restarts at once.
    clock.advance(AppModel::observeRestartGap);
    notify.observers.clear();
    m.observeUploads();
    EXPECT_EQ(c.observeRestarts, started + 2);
    // Restarts ask the one observation to read again: no new observation, no new
    // thread.
    EXPECT_EQ(c.observeTask.get(), first);
    EXPECT_EQ(c.observeGeneration, 1u);
}

TEST_F(ModelTest, ManyUploadsLeavingAtOnceAreOneChangeOfTheCancelSetAndTheRates) {
    connect(CloudID::google);
    AppModel& m = build();
    Cloud& c = *entry(CloudID::google);
    std::vector<Upload> many;
    for (int i = 0; i < 50; ++i) many.push_back(upload("u" + std::to_string(i), UploadState::uploading, 1000, 0));
    m.updateInFlight(many, c);
    clock.advance(1s);
    for (Upload& u : many) u.offset = 500;
    m.updateInFlight(many, c);
    ASSERT_EQ(m.rates->size(), 50u);
    m.cancelling.set({"u3", "u7"});

    int cancelChanges = 0, rateChanges = 0;
    auto a = m.cancelling.observe([&](const auto&) { ++cancelChanges; });
    auto b = m.rates.observe([&](const auto&) { ++rateChanges; });
    m.updateInFlight({many[0]}, c);
    EXPECT_EQ(cancelChanges, 1);
    EXPECT_EQ(rateChanges, 1);
    EXPECT_TRUE(m.cancelling->empty());
    EXPECT_EQ(m.rates->size(), 1u);
    // Every upload that left unasked is reported, the cancelled two are not.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.first == "upload_completed"; }), 47);
}

TEST_F(ModelTest, AnUnchangedListFromARestartKeepsTheStoredRowsAndStillSamplesRates) {
    auto store = connect(CloudID::google);
    store->enqueue(upload("u", UploadState::queued));
    AppModel& m = build();
    Cloud& c = *entry(CloudID::google);
    m.observeUploads();
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        queue.runReady();
        return c.inFlight->size() == 1;
    }));
    int listChanges = 0;
    auto watch = c.inFlight.observe([&](const auto&) { ++listChanges; });
    const Upload* stored = c.inFlight->data();
    clock.advance(AppModel::observeRestartGap);
    const uint64_t restarts = c.observeRestarts;
    const size_t publishedBefore = published.size();
    m.observeUploads();
    ASSERT_EQ(c.observeRestarts, restarts + 1);
    // The restarted observation delivers the same row (each delivery publishes the
    // pending work): nothing is stored again.
    ASSERT_TRUE(tarvel::testing::eventually([&] {
        queue.runReady();
        return published.size() > publishedBefore;
    }));
    EXPECT_EQ(listChanges, 0);
    EXPECT_EQ(c.inFlight->data(), stored);
    EXPECT_EQ(c.inFlight->size(), 1u);

    // Rates still follow a list that comes back unchanged: a stalled upload's rate
    // falls.
    Upload moving = upload("m", UploadState::uploading, 1000, 0);
    m.updateInFlight({moving}, c);
    clock.advance(1s);
    moving.offset = 1000;
    m.updateInFlight({moving}, c);
    clock.advance(1s);
    m.updateInFlight({moving}, c);
    EXPECT_DOUBLE_EQ(m.rates->at("m"), 0.7 * 1000.0);
}
