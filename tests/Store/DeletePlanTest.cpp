/*
 * Checks the store's queries about pending deletes, and the upload and pending-id lookups beside
 * them. The tests build small item trees, mark items by inserting rows straight into
 * pendingDeletes, and compare the plan, which links a pending item to its nearest pending
 * ancestor. Long chains and parent cycles pin down where that walk stops. The last two tests cover
 * queries split over many ids and which uploads count as open.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::fileItem;
using testing::folderItem;
using namespace std::chrono;

// pend() writes `at` = 1, the value that the expected DeleteRow objects repeat. It joins the ids
// into the SQL text, so they must not contain quotes.
class DeletePlanTest : public testing::StoreTest {
protected:
    void pend(const std::vector<std::string>& ids) {
        for (const auto& id : ids) exec("INSERT INTO pendingDeletes (driveId, at) VALUES ('" + id + "', 1)");
    }
    void addUpload(const std::string& id, const std::string& parent, std::optional<std::string> target, UploadState state,
                   int createdSeconds, std::optional<SystemTime> retryAt = std::nullopt) {
        Upload u("/s", parent, std::move(target), id, 1, std::nullopt, std::nullopt, false, id,
                 SystemTime(seconds(createdSeconds)));
        // The constructor call sets no state or retry time, so both are filled in before enqueue()
        // stores the upload. createdSeconds decides the order in the oldest-first tests.
        u.state = state;
        u.retryAt = retryAt;
        store->enqueue(u);
    }
};

TEST_F(DeletePlanTest, NearestPendingAncestors) {
    // root > A > B > C (all pending) ; root > P > Q > R (only P and R pending).
    put({folderItem("A", "root", "A"), folderItem("B", "A", "B"), fileItem("C", "B", "C"), folderItem("P", "root", "P"),
         folderItem("Q", "P", "Q"), fileItem("R", "Q", "R")});
    pend({"A", "B", "C", "P", "R"});
    exec("UPDATE pendingDeletes SET verify = 1, attempts = 2, retryAt = 9.5 WHERE driveId = 'C'");
    DeletePlan plan = store->deletePlan();
    // R skips Q, which has no pending delete, and links to P. A and P have no pending ancestor and
    // so no key in the map.
    EXPECT_EQ(plan.nearest, (std::map<std::string, std::string>{{"C", "B"}, {"B", "A"}, {"R", "P"}}));
    ASSERT_EQ(plan.rows.size(), 5u);
    auto row = [&](const std::string& id) {
        return *std::find_if(plan.rows.begin(), plan.rows.end(), [&](const DeleteRow& r) { return r.id == id; });
    };
    // C is a file and carries the values of the UPDATE above: verify on, 2 attempts, retry at 9.5.
    // A is a folder and shows the defaults.
    EXPECT_EQ(row("C"), (DeleteRow{"C", "B", false, true, 1, 2, 9.5}));
    EXPECT_EQ(row("A"), (DeleteRow{"A", "root", true, false, 1, 0, std::nullopt}));
}

TEST_F(DeletePlanTest, WalksStopAfter64LevelsAndSkipCycles) {
    // top (pending) > d0 > ... > d69 > leaf (pending): 70 levels between them.
    std::vector<Item> chain = testing::folderChain("top", 70);
    chain.push_back(folderItem("top", "root", "top"));
    chain.push_back(fileItem("leaf", "d69", "leaf"));
    chain.push_back(fileItem("near", "d60", "near"));  // 61 levels: reached
    put(chain);
    // A cycle: x <-> y, both pending.
    put({folderItem("x", "y", "x"), folderItem("y", "x", "y")});
    pend({"top", "leaf", "near", "x", "y"});
    DeletePlan plan = store->deletePlan();
    EXPECT_FALSE(plan.nearest.count("leaf"));
    EXPECT_EQ(plan.nearest.at("near"), "top");
    // In a cycle of two pending items each is the other's parent, so each names the other; the
    // walk must stop instead of going round.
    EXPECT_EQ(plan.nearest.at("x"), "y");
    EXPECT_EQ(plan.nearest.at("y"), "x");

    store->pool().read([&](db::ReadTx& tx) {
        // pendingDeletesAbove() must agree with the plan: it finds top from near, nothing from
        // leaf because top is too far up, and nothing above top itself.
        std::vector<PendingDelete> above = store->pendingDeletesAbove(tx, "near");
        ASSERT_EQ(above.size(), 1u);
        EXPECT_EQ(above[0].driveId, "top");
        EXPECT_TRUE(store->pendingDeletesAbove(tx, "leaf").empty());
        EXPECT_TRUE(store->pendingDeletesAbove(tx, "top").empty());
    });
}

// The walk up reaches an ancestor 65 levels above (the parent and 64 more), not 66.
TEST_F(DeletePlanTest, WalkLimitIsExact) {
    std::vector<Item> chain = testing::folderChain("top", 70);
    chain.push_back(folderItem("top", "root", "top"));
    // Counting up from edge, d63 is level 1, d0 is level 64 and top is level 65.
    chain.push_back(fileItem("edge", "d63", "edge"));      // top is 65 levels up
    chain.push_back(fileItem("beyond", "d64", "beyond"));  // 66 levels up
    put(chain);
    pend({"top", "edge", "beyond"});
    DeletePlan plan = store->deletePlan();
    EXPECT_EQ(plan.nearest, (std::map<std::string, std::string>{{"edge", "top"}}));
}

// An item whose walk comes back to itself has no pending ancestor, whether the loop
// is its own parent or runs through folders without deletes of their own.
TEST_F(DeletePlanTest, AWalkThatComesBackToItselfIsNoAncestor) {
    put({folderItem("self", "self", "self"), folderItem("p", "q", "p"), folderItem("q", "p", "q"),
         folderItem("a", "root", "a"), folderItem("b", "a", "b")});
    // q is not pending, so the walk from p goes through q and meets only p again. b is the plain
    // case: neither a nor root has a pending delete.
    pend({"self", "p", "b"});
    DeletePlan plan = store->deletePlan();
    EXPECT_EQ(plan.nearest, (std::map<std::string, std::string>{}));
}

TEST_F(DeletePlanTest, PendingDeletesBelowAndByName) {
    put({folderItem("f", "root", "f"), folderItem("g", "f", "g"), fileItem("h", "g", "Name.txt"),
         fileItem("i", "f", "name.TXT")});
    pend({"f"});
    EXPECT_FALSE(store->hasPendingDeletes("f"));  // its own delete does not count
    pend({"h", "i"});
    // The search goes to any depth here: h lies under g, which is not pending itself.
    EXPECT_TRUE(store->hasPendingDeletes("f"));
    std::vector<std::string> below = store->pendingDeletes("f");
    std::sort(below.begin(), below.end());
    EXPECT_EQ(below, (std::vector<std::string>{"h", "i"}));
    store->pool().read([&](db::ReadTx& tx) {
        const NameRule folding = NameRule::foldingCase(), keeping = NameRule::keepingCase();
        // The search by name covers only direct children. "Name.txt" would match too when case is
        // ignored, but h lies in g, not in f.
        EXPECT_EQ(store->pendingDeletesNamed(tx, "f", "NAME.txt", folding), std::vector<std::string>{"i"});
        EXPECT_TRUE(store->pendingDeletesNamed(tx, "root", "name.txt", folding).empty());
        // A case variant's delete holds nothing where the cloud keeps case.
        EXPECT_TRUE(store->pendingDeletesNamed(tx, "f", "NAME.txt", keeping).empty());
        EXPECT_EQ(store->pendingDeletesNamed(tx, "f", "name.TXT", keeping), std::vector<std::string>{"i"});
    });
}

TEST_F(DeletePlanTest, OpenUploadsInChunksOncePerUploadOldestFirst) {
    testing::StatementLog log;
    store.reset();
    // The old store is closed first, because a plain assignment would open the new one on the same
    // file before destroying it. Opening it after the log exists lets the log see its statements.
    store = std::make_unique<MetadataStore>(home() / "db-google.sqlite", clock);
    addUpload("late", "p1", "t1", UploadState::queued, 30);
    addUpload("both", "p2", "t1199", UploadState::uploading, 10);  // matches in two chunks
    addUpload("early", "p3", std::nullopt, UploadState::failed, 5);
    addUpload("finished", "p1", "t1", UploadState::done, 1);
    std::vector<std::string> ids;
    for (int i = 0; i < 1200; ++i) ids.push_back("t" + std::to_string(i));
    // Parents p2 and p3 go into the second chunk of 500 ids, while t1199 is in the third. The
    // upload "both" is therefore found twice, by parent and by target, and must be returned once.
    ids[600] = "p2";
    ids[700] = "p3";
    log.clear();
    std::vector<Upload> open = store->openUploads(ids);
    std::vector<std::string> got;
    for (const Upload& u : open) got.push_back(u.id);
    // "late" is found in the first chunk but was created last, so the order must hold across
    // chunks. A failed upload counts as open here even without a retry time; a finished one does
    // not.
    EXPECT_EQ(got, (std::vector<std::string>{"early", "both", "late"}));
    std::vector<size_t> bound;
    for (const auto& sql : log.matching("SELECT * FROM uploads WHERE state != 'done' AND (parentId IN"))
        bound.push_back(testing::boundCount(sql));
    // 1200 ids make chunks of 500, 500 and 200. Each id is bound twice, once for the parent and
    // once for the target, hence 1000, 1000 and 400.
    EXPECT_EQ(bound, (std::vector<size_t>{1000, 1000, 400}));

    log.clear();
    EXPECT_EQ(store->pendingIds(ids).size(), 0u);
    EXPECT_EQ(log.matching("UNION SELECT driveId FROM pendingCreates").size(), 3u);
}

TEST_F(DeletePlanTest, FirstOpenUploadsOwnResultsAndPendingIds) {
    addUpload("a-failed-for-good", "p", "A", UploadState::failed, 1);
    addUpload("a-retrying", "p", "A", UploadState::failed, 2, SystemTime(seconds(99)));
    addUpload("a-queued", "p", "A", UploadState::queued, 3);
    addUpload("b-done", "p", "B", UploadState::done, 1);
    addUpload("b-failed", "p", "B", UploadState::failed, 2);
    // Unlike openUploads(), this query leaves out a failed upload without a retry time, so
    // "a-retrying" is the first for A although "a-failed-for-good" is older. B has only finished
    // or finally failed uploads and C has none, so neither gets a key.
    EXPECT_EQ(store->firstOpenUploads({"A", "B", "C"}), (std::map<std::string, std::string>{{"A", "a-retrying"}}));
    std::map<std::string, Upload> byId = store->uploads({"a-queued", "b-done", "missing"});
    EXPECT_EQ(byId.size(), 2u);
    EXPECT_EQ(byId.at("b-done").targetDriveId, "B");

    Upload landed("/s", "p", "T", "t", 1, std::nullopt, std::nullopt, false, "landed", SystemTime(seconds(1)));
    landed.state = UploadState::done;
    landed.resultDriveId = "T";
    landed.resultHash = "h";
    landed.resultVersion = 3;
    store->enqueue(landed);
    store->pool().read([&](db::ReadTx& tx) {
        struct Case {
            std::optional<std::string> hash;
            std::optional<int64_t> version;
            bool own;
        };
        // A matching hash is enough even when the version differs (9 against 3). Without a hash
        // the version decides, and with neither nothing is recognised as the store's own result.
        for (const Case& c : {Case{"h", 9, true}, Case{std::nullopt, 3, true}, Case{"x", std::nullopt, false},
                              Case{std::nullopt, std::nullopt, false}, Case{"x", 4, false}})
            EXPECT_EQ(store->isOwnResult(tx, "T", c.hash, c.version), c.own);
        EXPECT_FALSE(store->isOwnResult(tx, "other", "h", 3));
    });

    put({fileItem("pd", "root", "pd"), fileItem("pc", "root", "pc"), fileItem("none", "root", "none")});
    exec("INSERT INTO pendingDeletes (driveId, at) VALUES ('pd', 1); INSERT INTO pendingCreates (driveId, at) VALUES ('pc', 1)");
    // The result joins both tables. An item without a pending row and an id without an item are
    // both left out.
    EXPECT_EQ(store->pendingIds({"pd", "pc", "none", "missing"}), (std::set<std::string>{"pd", "pc"}));
}

}  // namespace
}  // namespace tarvel
