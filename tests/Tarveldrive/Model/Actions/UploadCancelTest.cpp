#include "Tarveldrive/Model/Actions/UploadCancel.h"

#include "../App/ModelFixture.h"

#include "Platform/Notices.h"

#include <fstream>

using namespace tarvel;
using namespace tarvel::app;
using namespace tarvel::app::testing;

namespace {

Task<void> waitInto(UploadCancel& cancel, std::string id, std::shared_ptr<Cloud> cloud,
                    std::optional<CancelOutcome>* out, std::stop_token stop = {}) {
    *out = co_await cancel.cancelAndWait(std::move(id), std::move(cloud), std::move(stop));
}

class UploadCancelTest : public ModelTest {
protected:
    std::unique_ptr<UploadCancel> cancel;
    std::shared_ptr<MetadataStore> google, dropbox;

    void twoClouds() {
        google = connect(CloudID::google);
        dropbox = connect(CloudID::dropbox);
        build();
        cancel = std::make_unique<UploadCancel>(*model);
    }
    // A queued upload in the store, listed in flight for its cloud.
    Upload inFlight(const CloudID& id, MetadataStore& store, const std::string& uploadId,
                    std::optional<std::string> staged = std::nullopt) {
        Upload u = upload(uploadId, UploadState::queued);
        u.localPath = staged;
        store.enqueue(u);
        auto list = entry(id)->inFlight.get();
        list.push_back(u);
        entry(id)->inFlight.set(list);
        return u;
    }
    void settle(MetadataStore& store, const std::string& id, std::optional<std::string> session,
                std::optional<std::string> result) {
        Upload row = *store.upload(id);
        row.state = UploadState::done;
        row.sessionURL = std::move(session);
        row.resultDriveId = std::move(result);
        store.saveUpload(row);
    }
    int cancelNotices() const { return int(std::count(notify.posts.begin(), notify.posts.end(), Notices::kCancelUpload)); }
};

TEST_F(UploadCancelTest, UploadsOfTwoCloudsAreMarkedWithOneEventPerCloudAndOneNotice) {
    twoClouds();
    std::string stagedFile = (dir.path() / "staged.bin").string();
    std::ofstream(stagedFile) << "x";
    Upload a = inFlight(CloudID::google, *google, "up-a", stagedFile);
    Upload b = inFlight(CloudID::dropbox, *dropbox, "up-b");
    Upload gone = upload("up-gone", UploadState::queued);  // no longer in flight anywhere

    std::vector<std::set<std::string>> seen;
    auto watch = model->cancelling.observe([&](const std::set<std::string>& ids) { seen.push_back(ids); });
    UploadCancel::Request r = cancel->cancelUploads({a, b, gone});
    EXPECT_EQ(r.requested, 2);
    EXPECT_EQ(r.failures, 0);
    EXPECT_FALSE(r.staged);  // up-b has no staged copy
    EXPECT_EQ(r.cloudOf.at("up-a"), entry(CloudID::google));
    EXPECT_EQ(r.cloudOf.at("up-b"), entry(CloudID::dropbox));
    EXPECT_TRUE(google->upload("up-a")->cancelRequested);
    EXPECT_TRUE(dropbox->upload("up-b")->cancelRequested);
    ASSERT_EQ(events.size(), 2u);
    for (const auto& e : events) EXPECT_EQ(e, std::make_pair(std::string("upload_cancelled"), nlohmann::json{{"count", 1}}));
    EXPECT_EQ(cancelNotices(), 1);
    EXPECT_TRUE(model->cancelling.get().empty());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), std::set<std::string>{"up-a"});

    // Only staged uploads: staged holds.
    Upload c = inFlight(CloudID::google, *google, "up-c", stagedFile);
    EXPECT_TRUE(cancel->cancelUploads({c}).staged);
    UploadCancel::Single one = cancel->cancelUpload(inFlight(CloudID::google, *google, "up-d", stagedFile));
    EXPECT_TRUE(one.requested);
    EXPECT_TRUE(one.staged);
    EXPECT_EQ(one.cloud, entry(CloudID::google));
}

TEST_F(UploadCancelTest, AnUploadNoLongerInFlightIsNeitherMarkedNorAnnounced) {
    twoClouds();
    Upload done = upload("up-done", UploadState::done);
    UploadCancel::Single s = cancel->cancelUpload(done);
    EXPECT_FALSE(s.requested);
    EXPECT_FALSE(s.staged);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(cancelNotices(), 0);
    UploadCancel::Request none = cancel->cancelUploads({});
    EXPECT_EQ(none.requested, 0);
    EXPECT_TRUE(none.staged);
}

TEST_F(UploadCancelTest, AFailingStoreCountsItsUploadsAsFailuresAndTheSingleCancelThrowsEio) {
    twoClouds();
    Upload a = inFlight(CloudID::google, *google, "up-a");
    Upload b = inFlight(CloudID::dropbox, *dropbox, "up-b");
    google->pool().write([](db::WriteTx& tx) { tx.db.exec("DROP TABLE uploads"); });

    UploadCancel::Request r = cancel->cancelUploads({a, b});
    EXPECT_EQ(r.failures, 1);
    EXPECT_EQ(r.requested, 1);
    EXPECT_EQ(cancelNotices(), 1);  // the other cloud's mark is still announced
    EXPECT_TRUE(model->cancelling.get().empty());
    try {
        cancel->cancelUpload(a);
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EIO);
    }
}

TEST_F(UploadCancelTest, WaitingTellsHowTheUploadEnded) {
    twoClouds();
    struct Case {
        const char* what;
        std::function<void()> change;  // what happens to the row during the first second
        CancelOutcome expected;
    };
    std::vector<Case> cases = {
        {"row removed", [&] { google->removeUpload("up"); }, CancelOutcome::cancelled},
        {"landed", [&] { settle(*google, "up", "https://session", "file-1"); }, CancelOutcome::finished},
        {"ended without a session", [&] { settle(*google, "up", std::nullopt, std::nullopt); }, CancelOutcome::cancelled},
        {"unreadable", [&] { google->pool().write([](db::WriteTx& tx) { tx.db.exec("DROP TABLE uploads"); }); },
         CancelOutcome::undecided},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        google->removeUpload("up");
        entry(CloudID::google)->inFlight.set({});
        inFlight(CloudID::google, *google, "up");
        std::optional<CancelOutcome> outcome;
        start(waitInto(*cancel, "up", nullptr, &outcome));
        queue.drain();
        EXPECT_FALSE(outcome.has_value());
        c.change();
        clock.advance(UploadCancel::checkGap);
        queue.drain();
        EXPECT_EQ(outcome, c.expected);
    }
}

TEST_F(UploadCancelTest, ARowThatNeverSettlesIsUndecidedAfterFifteenChecks) {
    twoClouds();
    inFlight(CloudID::google, *google, "up");
    std::optional<CancelOutcome> outcome;
    start(waitInto(*cancel, "up", nullptr, &outcome));
    for (int i = 0; i < UploadCancel::laterChecks; ++i) {
        clock.advance(UploadCancel::checkGap);
        queue.drain();
        ASSERT_FALSE(outcome.has_value()) << "after " << i + 1 << " s";
    }
    clock.advance(UploadCancel::checkGap);
    queue.drain();
    EXPECT_EQ(outcome, CancelOutcome::undecided);

    // A wait cut short cannot know either.
    std::stop_source stop;
    std::optional<CancelOutcome> cut;
    start(waitInto(*cancel, "up", nullptr, &cut, stop.get_token()));
    stop.request_stop();
    queue.drain();
    EXPECT_EQ(cut, CancelOutcome::undecided);
}

TEST_F(UploadCancelTest, AnUploadThatLandedInAnotherCloudIsNotReportedCancelled) {
    twoClouds();
    Upload b = inFlight(CloudID::dropbox, *dropbox, "up-b");
    UploadCancel::Single s = cancel->cancelUpload(b);
    ASSERT_EQ(s.cloud, entry(CloudID::dropbox));
    // It lands and leaves the in-flight list before the wait starts.
    settle(*dropbox, "up-b", "https://session", "id:landed");
    entry(CloudID::dropbox)->inFlight.set({});

    std::optional<CancelOutcome> carried, guessed;
    start(waitInto(*cancel, "up-b", s.cloud, &carried));
    start(waitInto(*cancel, "up-b", nullptr, &guessed));
    queue.drain();
    EXPECT_EQ(carried, CancelOutcome::finished);
    // Not knowing the cloud, the first cloud's store holds no such row: that is no
    // proof of a cancel.
    EXPECT_EQ(guessed, CancelOutcome::undecided);
}

TEST_F(UploadCancelTest, WithNoConnectedCloudTheWaitIsUndecidedAtOnce) {
    build();
    cancel = std::make_unique<UploadCancel>(*model);
    std::optional<CancelOutcome> outcome;
    start(waitInto(*cancel, "up", nullptr, &outcome));
    EXPECT_EQ(outcome, CancelOutcome::undecided);
}

}  // namespace
