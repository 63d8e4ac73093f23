/*
 * Checks how entries of one folder get distinct shown names, both in a single pass and across
 * restarts. Some tests hand entries straight to assignShownNames and read the display map; the
 * restart test puts rows in the store and lists the folder through an open volume. The drive kind
 * decides whether case variants collide, so a test that needs a certain kind sets it before
 * open(). The display map and the node keys are read with the volume's lock held.
 */
#include "VolumeFixture.h"

#include <gtest/gtest.h>

namespace tarvel::testing {
namespace {

using Entries = std::vector<DriveVolume::NameEntry>;

class ShownNameAssignment : public VolumeFixture {
protected:
    // key -> shown name after one pass over `entries` in folder "root".
    std::map<std::string, std::string> assign(const Entries& entries) {
        // Takes the lock itself, so the tests take their own only after this returns.
        auto l = volume->lock();
        volume->assignShownNames(l, entries, "root");
        std::map<std::string, std::string> out;
        for (const auto& e : entries) {
            // The map holds an entry only where the shown name differs from the cloud name; a
            // missing key means the cloud name is shown unchanged.
            auto d = volume->display(l).find(e.key);
            out[e.key] = d != volume->display(l).end() ? d->second : e.cloudName;
        }
        return out;
    }
};

TEST_F(ShownNameAssignment, DuplicatesTable) {
    // Numbering follows the cloud's rule: names that fold alike are one name only on
    // Dropbox; elsewhere case variants show as they are and only equal names number.
    struct Case {
        const char* what;
        // Each entry gives key, cloud name, stored shown name and stored folded key; the last two
        // are empty when nothing is stored.
        Entries entries;
        std::map<std::string, std::string> folding;
        std::map<std::string, std::string> keeping;
    } cases[] = {
        {"letter case", {{"k1", "Report.pdf", {}, {}}, {"k2", "report.PDF", {}, {}}},
         {{"k1", "Report.pdf"}, {"k2", "report (2).PDF"}},
         {{"k1", "Report.pdf"}, {"k2", "report.PDF"}}},
        {"three of a kind, by cloud name then key",
         {{"k3", "a", {}, {}}, {"k2", "A", {}, {}}, {"k1", "a", {}, {}}},
         {{"k2", "A"}, {"k1", "a (2)"}, {"k3", "a (3)"}},
         {{"k2", "A"}, {"k1", "a"}, {"k3", "a (2)"}}},
        {"a stored name is kept", {{"k1", "a", std::string("a (3)"), {}}, {"k2", "a", {}, {}}},
         {{"k1", "a (3)"}, {"k2", "a"}},
         {{"k1", "a (3)"}, {"k2", "a"}}},
        {"an item named like a number", {{"k1", "a (2)", {}, {}}, {"k2", "a", {}, {}}, {"k3", "A", {}, {}}},
         {{"k1", "a (2)"}, {"k3", "A"}, {"k2", "a (3)"}},
         {{"k1", "a (2)"}, {"k3", "A"}, {"k2", "a"}}},
        {"plain name taken by a stored name",
         {{"k1", "b", std::string("a"), {}}, {"k4", "b", {}, {}}, {"k2", "a", {}, {}}, {"k3", "A", {}, {}}},
         {{"k1", "a"}, {"k4", "b"}, {"k3", "A (2)"}, {"k2", "a (3)"}},
         {{"k1", "b"}, {"k4", "b (2)"}, {"k3", "A"}, {"k2", "a"}}},
        {"a stored folded key is the cloud's only where it folds",
         {{"k1", "xt_CONNMARK.h", {}, std::string("xt_connmark.h")}, {"k2", "xt_connmark.h", {}, {}}},
         {{"k1", "xt_CONNMARK.h"}, {"k2", "xt_connmark (2).h"}},
         {{"k1", "xt_CONNMARK.h"}, {"k2", "xt_connmark.h"}}},
        {"composition alone never tells two names apart",
         {{"k1", "caf\xC3\xA9", {}, {}}, {"k2", "cafe\xCC\x81", {}, {}}},
         {{"k1", "caf\xC3\xA9 (2)"}, {"k2", "cafe\xCC\x81"}},
         {{"k1", "caf\xC3\xA9 (2)"}, {"k2", "cafe\xCC\x81"}}},
    };
    // Dropbox is checked against `folding`, the other two against `keeping`. In the numbered case,
    // folding makes "a" collide with "A"; "a (2)" belongs to k1, so k2 becomes "a (3)".
    for (auto k : {DriveVolume::DriveKind::dropbox, DriveVolume::DriveKind::googleDrive, DriveVolume::DriveKind::sftp}) {
        kind = k;
        open();
        const bool folds = k == DriveVolume::DriveKind::dropbox;
        for (const Case& c : cases) EXPECT_EQ(assign(c.entries), folds ? c.folding : c.keeping) << c.what << " " << int(k);
        volume.reset();
    }
}

TEST_F(ShownNameAssignment, StoredNamesSurviveARestart) {
    putRows({row("f1", "a.txt"), row("f2", "a.txt")});
    // Names handed out by an earlier run, the other way round from the plain order.
    store->setShownAs({{"f1", "a (2).txt"}, {"f2", "a.txt"}});
    store->markListed("root");
    // The second run shows that the first left the stored names as they were.
    for (int run = 0; run < 2; ++run) {
        open();
        std::map<std::string, std::string> shown;
        auto nodes = volume->list(DriveVolume::rootID);
        auto l = volume->lock();
        for (const auto& n : nodes) shown[volume->key(l, n.id)] = n.name;
        EXPECT_EQ(shown, (std::map<std::string, std::string>{{"f1", "a (2).txt"}, {"f2", "a.txt"}})) << run;
        // Unlocked by hand because `l` would otherwise outlive the volume it locks.
        l.unlock();
        volume.reset();
    }
    // Without stored names the plain order decides (by cloud name, then key).
    store->setShownAs({{"f1", std::nullopt}, {"f2", std::nullopt}});
    open();
    auto nodes = volume->list(DriveVolume::rootID);
    auto l = volume->lock();
    // Both cloud names are equal, so the key decides: f1 comes first and stays plain, f2 gets the
    // number.
    for (const auto& n : nodes)
        EXPECT_EQ(n.name, volume->key(l, n.id) == "f1" ? "a.txt" : "a (2).txt");
    // The number given by this pass is written back to the row.
    EXPECT_EQ(store->item("f2")->shownAs, "a (2).txt");
}

TEST_F(ShownNameAssignment, LeavingTheListingDropsTheDisplayEntryAndNewKeysAreNeverStored) {
    kind = DriveVolume::DriveKind::dropbox;  // folds case: "x" and "X" are one name
    open();
    // "X" sorts before "x", so new:A stays plain and k1 becomes "x (2)": one display entry for the
    // two.
    assign({{"k1", "x", {}, {}}, {"new:A", "X", {}, {}}});
    {
        auto l = volume->lock();
        EXPECT_EQ(volume->display(l).count("new:A") + volume->display(l).count("k1"), 1u);
    }
    // A pass without k1 must drop its entry, and "y" needs none of its own.
    assign({{"k2", "y", {}, {}}});
    auto l = volume->lock();
    EXPECT_TRUE(volume->display(l).empty());
}

TEST_F(ShownNameAssignment, HandedOutNameOnlyWhileNameAndFolderStay) {
    putRows({row("f1", "a"), row("f2", "A")});
    kind = DriveVolume::DriveKind::dropbox;  // folds case: "a" and "A" are one name
    open();
    auto l = volume->lock();
    volume->assignShownNames(l, {{"f1", "a", {}, {}}, {"f2", "A", {}, {}}}, "root");
    // A local copy: the edits below change what is asked, not the stored row. "A" sorts first,
    // hence "a (2)" for f1.
    Item f1 = *store->item("f1");
    EXPECT_EQ(volume->handedOutName(l, f1, "root"), "a (2)");
    f1.name = "b";
    EXPECT_EQ(volume->handedOutName(l, f1, "root"), std::nullopt);
    // The name is put back so that only the folder differs in the last check.
    f1.name = "a";
    f1.parentId = "elsewhere";
    EXPECT_EQ(volume->handedOutName(l, f1, "root"), std::nullopt);
}

}  // namespace
}  // namespace tarvel::testing
