// Which pending deletes a plan lets go, and in what order: a pure function of the plan
// and the queue's memory.
#include "UploadEngine/UploadEngine.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

struct World {
    DeletePlan plan;
    std::set<std::string> deleting, heldOpen, urgent;
    std::map<std::string, double> lastDeleteIn;
    bool noTrash = false, feedBroken = false, ignoreHolds = false;
    double now = 1000;

    void row(const std::string& id, const std::optional<std::string>& parent, bool folder, double at,
             bool verify = false, std::optional<double> retryAt = std::nullopt) {
        plan.rows.push_back(DeleteRow{id, parent, folder, verify, at, 0, retryAt});
    }
    std::vector<std::string> ready() const {
        UploadEngine::ReadyInput in;
        in.plan = &plan;
        in.deleting = &deleting;
        in.noTrash = noTrash;
        in.feedBroken = feedBroken;
        in.ignoreHolds = ignoreHolds;
        in.heldOpen = &heldOpen;
        in.urgent = &urgent;
        in.now = now;
        in.lastDeleteIn = &lastDeleteIn;
        std::vector<std::string> ids;
        for (const DeleteRow& r : UploadEngine::readyDeletes(in)) ids.push_back(r.id);
        return ids;
    }
};

using Ids = std::vector<std::string>;

// A folder d with files f1, f2 below it, all pending.
World tree() {
    World w;
    w.row("d", "root", true, 900);
    w.row("f1", "d", false, 899);
    w.row("f2", "d", false, 898);
    w.plan.nearest = {{"f1", "d"}, {"f2", "d"}};
    return w;
}

TEST(ReadyDeletes, AFolderStandsForItsTreeUnlessItNeedsChecking) {
    struct Case {
        const char* what;
        void (*change)(World&);
        Ids expected;
    };
    const std::vector<Case> cases = {
        {"healthy", [](World&) {}, {"d"}},
        {"feed broken", [](World& w) { w.feedBroken = true; }, {"f2", "f1"}},
        {"no trash", [](World& w) { w.noTrash = true; }, {"f2", "f1"}},
        {"folder marked verify", [](World& w) { w.plan.rows[0].verify = true; }, {"f2", "f1"}},
        {"folder in flight", [](World& w) { w.deleting.insert("d"); }, {}},
        {"checked folder in flight", [](World& w) {
             w.feedBroken = true;
             w.deleting.insert("d");
         }, {}},
        {"a file's retry not due", [](World& w) {
             w.feedBroken = true;
             w.plan.rows[1].retryAt = 1001;
         }, {"f2"}},
        {"a file's retry due", [](World& w) {
             w.feedBroken = true;
             w.plan.rows[1].retryAt = 1000;
         }, {"f2", "f1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w = tree();
        c.change(w);
        EXPECT_EQ(w.ready(), c.expected);
    }
}

TEST(ReadyDeletes, HoldsForOpenFilesAndFoldersStillFilling) {
    struct Case {
        const char* what;
        bool broken;  // feed broken: the files go one by one
        void (*change)(World&);
        Ids expected;
    };
    const std::vector<Case> cases = {
        {"open file holds itself", true, [](World& w) { w.heldOpen.insert("f1"); }, {"f2"}},
        {"open file holds the whole folder above", false, [](World& w) { w.heldOpen.insert("f1"); }, {}},
        {"an urgent open file is not held", true, [](World& w) {
             w.heldOpen.insert("f1");
             w.urgent.insert("f1");
         }, {"f1", "f2"}},
        {"an open hold ends after maxHold", false, [](World& w) {
             w.heldOpen.insert("f1");
             w.now = 899 + 600;
         }, {"d"}},
        {"a delete arrived beside the folder 0.5 s ago", false, [](World& w) { w.lastDeleteIn["root"] = 999.5; }, {}},
        {"a delete arrived beside the files 0.5 s ago", true, [](World& w) { w.lastDeleteIn["d"] = 999.5; }, {}},
        {"the folder hold ends 1 s after the last arrival", false, [](World& w) { w.lastDeleteIn["root"] = 999; },
         {"d"}},
        {"the folder hold ends maxHold after queueing", false, [](World& w) {
             w.now = 1500;
             w.lastDeleteIn["root"] = 1499.9;
         }, {"d"}},
        {"ignoring holds", false, [](World& w) {
             w.lastDeleteIn["root"] = 999.5;
             w.ignoreHolds = true;
         }, {"d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World w = tree();
        w.feedBroken = c.broken;
        c.change(w);
        EXPECT_EQ(w.ready(), c.expected);
    }
}

TEST(ReadyDeletes, OrderIsUrgentThenWholeFoldersNewestFirstThenTheRestOldestFirst) {
    World w;
    w.row("fileOld", "a", false, 10);
    w.row("fileNew", "b", false, 30);
    w.row("folderOld", "c", true, 11);
    w.row("folderNew", "e", true, 31);
    w.row("checked", "g", true, 5, true);
    w.row("urgentFile", "h", false, 40);
    w.urgent.insert("urgentFile");
    EXPECT_EQ(w.ready(), (Ids{"urgentFile", "folderNew", "folderOld", "checked", "fileOld", "fileNew"}));
}

TEST(ReadyDeletes, OnlyTheNearest64AncestorsAreExamined) {
    World w;
    // A chain of 66 pending folders, each checked, with a whole folder at the top.
    w.row("top", "root", true, 1);
    std::string parent = "top";
    for (int i = 0; i < 65; ++i) {
        std::string id = "c" + std::to_string(i);
        w.row(id, parent, true, 2, true);
        w.plan.nearest[id] = parent;
        parent = id;
    }
    w.row("leaf", parent, false, 3);
    w.plan.nearest["leaf"] = parent;
    // Walking 64 levels from the leaf stops short of "top", so the leaf goes on its own.
    EXPECT_EQ(w.ready(), (Ids{"top", "leaf"}));
}

}  // namespace
}  // namespace tarvel::testing
