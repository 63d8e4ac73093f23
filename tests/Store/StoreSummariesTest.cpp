/*
 * Checks the store's summary queries: file counts, total size, the recent list and the name
 * search. Tests fill a fresh database through add, which writes item rows directly in the pool,
 * then ask the store and compare the results as one comma-separated string of names, so that a
 * wrong row and a wrong order both fail.
 */
#include "Store/MetadataStore.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {
using namespace std::chrono;

class StoreSummariesTest : public testing::TempHome {
protected:
    void SetUp() override {
        TempHome::SetUp();
        store = std::make_unique<MetadataStore>(home() / "db.sqlite");
    }
    // Inserts one item below "root". Times are whole seconds since the epoch, and a trashed item
    // gets a fixed trash time of 1 s, as here it matters just whether there is one.
    void add(const std::string& id, const std::string& name, bool folder = false, int64_t size = 0,
             bool encrypted = false, std::optional<int64_t> openedAt = {}, std::optional<int64_t> modifiedAt = {},
             bool trashed = false) {
        auto t = [](std::optional<int64_t> s) {
            return s ? std::optional<SystemTime>(SystemTime(seconds(*s))) : std::nullopt;
        };
        Item i(id, "root", name, std::nullopt, folder, size, std::nullopt, std::nullopt, std::nullopt, t(modifiedAt),
               encrypted, false, t(openedAt), trashed ? t(1) : std::nullopt);
        store->pool().write([&](db::WriteTx& tx) { i.insert(tx.db); });
    }
    // Keeps the order of the list, so comparing the string also checks the sorting.
    std::string names(const std::vector<Item>& items) {
        std::string out;
        for (const Item& i : items) out += (out.empty() ? "" : ",") + i.name;
        return out;
    }
    std::unique_ptr<MetadataStore> store;
};

TEST_F(StoreSummariesTest, EmptyStore) {
    EXPECT_EQ(store->fileCounts(), (MetadataStore::FileCounts{0, 0}));
    EXPECT_EQ(store->driveBytes(), 0);
    EXPECT_TRUE(store->recentItems(5).empty());
    EXPECT_TRUE(store->search("a", 30).empty());
}

TEST_F(StoreSummariesTest, CountsSizeAndRecentSkipFoldersAndTrash) {
    add("1", "a.txt", false, 10, true, 100);
    add("2", "b.txt", false, 20, false, std::nullopt, 500);
    add("3", "c.txt", false, 30, false, std::nullopt, 400);
    // Opened at 900, the folder would lead the recent list if folders counted; the trashed file
    // below, opened at 999, would do the same.
    add("4", "folder", true, 0, false, 900);
    add("5", "gone.txt", false, 40, true, 999, std::nullopt, /*trashed=*/true);
    add("6", "d.txt", false, 5);
    // Four files are left, and one of them is encrypted, as the other encrypted one is in the
    // trash.
    EXPECT_EQ(store->fileCounts(), (MetadataStore::FileCounts{4, 1}));
    // 10 + 20 + 30 + 5; the trashed 40 bytes are not counted.
    EXPECT_EQ(store->driveBytes(), 65);
    // Opened first, then never-opened by modification time, undated last.
    EXPECT_EQ(names(store->recentItems(10)), "a.txt,b.txt,c.txt,d.txt");
    EXPECT_EQ(names(store->recentItems(2)), "a.txt,b.txt");
    EXPECT_TRUE(store->recentItems(0).empty());
}

// The names hold the characters that SQL's LIKE treats specially. They must stand for themselves:
// "50%" must not find "report 500.txt", nor "a_b" find "axb". The trashed "gone 50%" must not turn
// up at all.
TEST_F(StoreSummariesTest, SearchMatchesLiterallyAndOrdersOpenedFirst) {
    add("1", "report 50%.txt");
    add("2", "report 500.txt");
    add("3", "a_b", false, 0, false, 10);
    add("4", "axb", false, 0, false, 10);
    add("5", "back\\slash");
    add("6", "Folder", true);
    add("7", "Été");
    add("8", "gone 50%", false, 0, false, std::nullopt, std::nullopt, true);
    // Case is ignored for ASCII letters but not for É. Spaces and tabs are cut from the ends of
    // the text, while inner ones count, so two spaces find nothing in a name with one. Text that
    // is blank after the cut finds nothing rather than everything.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"50%", "report 50%.txt"},
        {"a_b", "a_b"},
        {"\\", "back\\slash"},
        {"FOLDER", "Folder"},
        {"été", ""},
        {"Été", "Été"},
        {" \t report 50% \t", "report 50%.txt"},
        {"report  50", ""},
        {"b", "a_b,axb,back\\slash"},  // opened ones first, then by name
        {" \t ", ""},
        {"\n50%", ""},  // a line break stays part of the text
        {"t", "report 50%.txt,report 500.txt,Été"},  // byte order puts É last
    };
    for (const Case& c : cases) EXPECT_EQ(names(store->search(c.text, 30)), c.expected) << c.text;
    EXPECT_TRUE(store->search("b", 0).empty());
}

}  // namespace
}  // namespace tarvel
