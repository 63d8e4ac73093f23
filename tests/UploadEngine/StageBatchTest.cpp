// The batch of new stages: who waits for whom, one folder sync and one record for a
// burst, and how failures fall on the stages of a batch.
#include "UploadEngine/StageBatch.h"

#include "Store/MetadataStore.h"
#include "support/Eventually.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace tarvel::testing {
namespace {

using namespace std::chrono;

// The id also makes the path and the file name, so rows differ by nothing else and the id alone
// tells them apart in the recorded events.
Upload row(const std::string& id) {
    return Upload("/staged/" + id, "folder", std::nullopt, id + ".txt", 10, "text/plain", std::nullopt, false, id,
                  SystemTime(seconds(1000)));
}

// A batch whose folder syncs and records are counted, in order of happening.
struct Recorded {
    std::mutex mutex;
    std::vector<std::string> events;  // "sync" or "record:<ids>"
    // Gives one entry per row, in the order of the rows, where a null entry means the row was
    // recorded. Left empty, it stands for a store that takes every row.
    std::function<std::vector<std::exception_ptr>(const std::vector<Upload>&)> answer;
    bool syncFails = false;

    // With gather at an hour, a batch that goes promptly was set off by its counts and not by the
    // clock. The two callbacks keep `this`, so a Recorded must be declared before its batch and
    // outlive it.
    StageBatch batch(microseconds gather = hours(1), microseconds linger = microseconds(0), size_t full = 256) {
        return StageBatch(
            "/staging",
            [this](const std::vector<Upload>& rows) {
                std::string ids;
                for (const Upload& u : rows) ids += (ids.empty() ? "" : ",") + u.id;
                {
                    // The event is noted before `answer` runs, so a record that refuses a row or
                    // throws still shows in the list. The lock is dropped before that call.
                    std::lock_guard lock(mutex);
                    events.push_back("record:" + ids);
                }
                return answer ? answer(rows) : std::vector<std::exception_ptr>(rows.size());
            },
            [this](const std::filesystem::path&) {
                std::lock_guard lock(mutex);
                events.push_back("sync");
                // A false return carries no reason of its own; the batch takes it from errno. It
                // is set after the push, which might otherwise overwrite it.
                if (syncFails) errno = EIO;
                return !syncFails;
            },
            gather, linger, full);
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// Joins `stage` on a thread of its own; returns once the batch counts `waiting`
// stages waiting, that one among them.
std::future<void> joinAside(StageBatch& batch, Upload stage, size_t waiting, bool burst = false) {
    // The thread holds the batch by reference. A future from std::async waits in its destructor,
    // so one declared after the batch ends its thread before the batch is destroyed, even when a
    // test stops early.
    auto joined = std::async(std::launch::async, [&batch, stage = std::move(stage), burst] { batch.join(stage, burst); });
    // Waiting for the count fixes the order of joining: B starts only after A is in, which is why
    // the tests can expect "record:A,B" exactly.
    EXPECT_TRUE(eventually([&] { return batch.waiting() == waiting; }));
    return joined;
}

TEST(StageBatch, AStageThatJoinsWaitsForTheOthersStillCopyingAndAllGoInOneSyncAndOneRecord) {
    Recorded r;
    StageBatch batch = r.batch();
    // Three stages are copying. Each join takes one off that count, so A and B leave 1 and must
    // wait, and C brings it to 0 and sets the batch off.
    batch.enter();
    batch.enter();
    batch.enter();
    auto first = joinAside(batch, row("A"), 1);
    auto second = joinAside(batch, row("B"), 2);
    EXPECT_TRUE(r.seen().empty()) << "the batch went before every copy was done";
    batch.join(row("C"));
    first.get();
    second.get();
    EXPECT_EQ(r.seen(), (std::vector<std::string>{"sync", "record:A,B,C"}));
    EXPECT_EQ(batch.copying(), 0u);
}

TEST(StageBatch, AStageThatLeavesHoldsNobodyBack) {
    Recorded r;
    StageBatch batch = r.batch();
    batch.enter();
    batch.enter();
    auto first = joinAside(batch, row("A"), 1);
    // Two entered, A's join left one copying, and this brings it to 0. The leaving stage adds no
    // row, so A is recorded alone.
    batch.leave();  // its copy failed
    first.get();
    EXPECT_EQ(r.seen(), (std::vector<std::string>{"sync", "record:A"}));
}

TEST(StageBatch, AStageOfABurstHoldsItsBatchForOthersAndAStageSomeoneWaitsForTakesItAlong) {
    Recorded r;
    // Both waits last an hour, so neither can end the batch; B's join has to.
    StageBatch batch = r.batch(hours(1), hours(1));
    batch.enter();
    auto first = joinAside(batch, row("A"), 1, true);
    EXPECT_TRUE(r.seen().empty()) << "a stage of a burst went alone at once";
    batch.enter();
    batch.join(row("B"));  // nothing is copying, and B does not linger: it goes now
    first.get();
    EXPECT_EQ(r.seen(), (std::vector<std::string>{"sync", "record:A,B"}));
}

TEST(StageBatch, ABurstsBatchGoesOnceFull) {
    Recorded r;
    // Full at two rows: A waits as a burst stage, and B, also of the burst, makes the count 2, so
    // the hour of lingering is cut short.
    StageBatch batch = r.batch(hours(1), hours(1), 2);
    batch.enter();
    batch.enter();
    auto first = joinAside(batch, row("A"), 1, true);
    batch.join(row("B"), true);
    first.get();
    EXPECT_EQ(r.seen(), (std::vector<std::string>{"sync", "record:A,B"}));
}

TEST(StageBatch, TheWaitForOthersEndsAfterTheGatheringTime) {
    Recorded r;
    // With no gathering time, A's join returns although one stage is still copying, and that stage
    // stays counted for a later batch.
    StageBatch batch = r.batch(microseconds(0));
    batch.enter();
    batch.enter();  // still copying, and stays so
    batch.join(row("A"));
    EXPECT_EQ(r.seen(), (std::vector<std::string>{"sync", "record:A"}));
    EXPECT_EQ(batch.copying(), 1u);
}

TEST(StageBatch, ARowTheStoreRefusesFailsItsOwnStageOnly) {
    Recorded r;
    // Errors are matched to stages by position: for the rows A,B the result is {null, "taken"}, so
    // B's join throws and A's returns normally.
    r.answer = [](const std::vector<Upload>& rows) {
        std::vector<std::exception_ptr> errors(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == "B") errors[i] = std::make_exception_ptr(std::runtime_error("taken"));
        return errors;
    };
    StageBatch batch = r.batch();
    batch.enter();
    batch.enter();
    auto first = joinAside(batch, row("A"), 1);
    EXPECT_THROW(batch.join(row("B")), std::runtime_error);
    EXPECT_NO_THROW(first.get());
    EXPECT_EQ(r.seen(), (std::vector<std::string>{"sync", "record:A,B"}));
}

TEST(StageBatch, AFailedFolderSyncFailsEveryStageAndRecordsNothing) {
    Recorded r;
    // The sync comes before the record, so its failure stops the batch with no row written. Both
    // the stage that set the batch off and the one waiting get the error, with errno as its code.
    r.syncFails = true;
    StageBatch batch = r.batch();
    batch.enter();
    batch.enter();
    auto first = joinAside(batch, row("A"), 1);
    try {
        batch.join(row("B"));
        ADD_FAILURE() << "the stage succeeded without its folder";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EIO);
    }
    EXPECT_THROW(first.get(), std::system_error);
    EXPECT_EQ(r.seen(), (std::vector<std::string>{"sync"}));
}

TEST(StageBatch, AFailedRecordFailsEveryStageOfTheBatch) {
    Recorded r;
    // The return type has to be spelled out, since a lambda that only throws would be deduced as
    // returning void and would not fit `answer`.
    r.answer = [](const std::vector<Upload>&) -> std::vector<std::exception_ptr> {
        throw std::runtime_error("disk I/O error");
    };
    StageBatch batch = r.batch();
    batch.enter();
    batch.enter();
    auto first = joinAside(batch, row("A"), 1);
    EXPECT_THROW(batch.join(row("B")), std::runtime_error);
    EXPECT_THROW(first.get(), std::runtime_error);
}

// The store's side of a batch: all rows in one transaction, a refused one left out.
TEST(StageBatch, TheStoreRecordsEveryRowButOneItRefuses) {
    TempDir dir;
    MetadataStore store(dir.path() / "db.sqlite");
    // This row makes the second of the three below a duplicate. Its refusal must not undo A before
    // it or stop B after it: three rows are pending in the end, the old "taken", A and B.
    store.enqueue(row("taken"));
    const std::vector<std::exception_ptr> errors = store.enqueueAll({row("A"), row("taken"), row("B")});
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_FALSE(errors[0]);
    EXPECT_TRUE(errors[1]);
    EXPECT_FALSE(errors[2]);
    EXPECT_TRUE(store.upload("A").has_value());
    EXPECT_TRUE(store.upload("B").has_value());
    EXPECT_EQ(store.pendingUploads().size(), 3u);
}

}  // namespace
}  // namespace tarvel::testing
