// The in-memory name search answers what the store's search statement answers, and
// follows every change of the file, including another process's.
#include "Store/NameIndex.h"

#include "Store/MetadataStore.h"

#include "support/TempHome.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <random>
#include <set>

// POSIX leaves this declaration to the program. writeElsewhere passes it on, so the child runs
// with the environment of the test.
extern char** environ;

namespace tarvel {
namespace {
using namespace std::chrono;

class NameIndexTest : public testing::TempHome {
protected:
    // The base set-up comes first because home() is used right after it. Each test gets its own
    // file and store, and since an index belongs to one store, builds() and mends() start from
    // zero in every test.
    void SetUp() override {
        TempHome::SetUp();
        file = home() / "db.sqlite";
        store = std::make_shared<MetadataStore>(file);
    }
    // Makes a row below "root" with size 1. Times are whole seconds since 1970, so openedAt 40 is
    // more recent than 10, and no value means never opened. A trashed item gets the fixed trash
    // time 1, because these tests need a trash time to be present or absent, not a particular one.
    static Item item(const std::string& id, const std::string& name, std::optional<int64_t> openedAt = {},
                     bool trashed = false, bool folder = false) {
        auto t = [](std::optional<int64_t> s) {
            return s ? std::optional<SystemTime>(SystemTime(seconds(*s))) : std::nullopt;
        };
        return Item(id, "root", name, std::nullopt, folder, 1, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                    false, false, t(openedAt), trashed ? t(1) : std::nullopt);
    }
    // Inserts the whole list in one write transaction, so a search sees either none of the rows or
    // all of them.
    void add(const std::vector<Item>& items) {
        store->pool().write([&](db::WriteTx& tx) {
            for (const Item& i : items) i.insert(tx.db);
        });
    }
    // Joins names in the order of the hits, so one string comparison checks both membership and
    // order. No hits give "", which is what an expected empty string stands for throughout these
    // tests.
    static std::string names(const std::vector<Item>& items) {
        std::string out;
        for (const Item& i : items) out += (out.empty() ? "" : ",") + i.name;
        return out;
    }
    std::string indexed(const std::string& text, int64_t limit = 30) {
        return names(index().search(text, limit));
    }
    // Runs `sql` in a separate process, as the mount daemon writes the file.
    int writeElsewhere(const std::string& sql) {
        // posix_spawn takes pointers to non-const characters, so the arguments are copied into
        // strings that own their bytes and live until the call returns. argv must end with a null
        // pointer.
        std::string program = TD_STORE_WRITER;
        std::string path = file.string();
        std::string statement = sql;
        char* argv[] = {program.data(), path.data(), statement.data(), nullptr};
        pid_t pid = 0;
        // posix_spawn returns an error number instead of setting errno, so anything but 0 is a
        // failed start. That becomes -1, which no normal exit status can equal.
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
        int status = 0;
        // Waiting for the child makes its write complete before the next search. Without it the
        // tests would race with the writer.
        if (::waitpid(pid, &status, 0) != pid) return -1;
        // A child ended by a signal has no exit status and also counts as -1, so a caller that
        // asserts 0 catches a crash as well as a failed statement.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::path file;
    std::shared_ptr<MetadataStore> store;
    // Looks the index up on every call, so a test that replaces `store` gets the index of the new
    // one. The reference stays usable after the temporary pointer is gone because the index is
    // kept for as long as its store lives.
    NameIndex& index() { return *NameIndex::of(store); }
};

TEST_F(NameIndexTest, AnswersAsTheSearchStatementOnATableOfCases) {
    // The numbers are open times, chosen to show the order: latest opened first, then never
    // opened, with ties settled by name. For "t", STRASSE and "été photo" share time 30 and lead
    // by name, and the five names never opened follow. "gone 50%" has an open time too, but it is
    // trashed and must not appear.
    add({item("1", "report 50%.txt"), item("2", "report 500.txt"), item("3", "a_b", 10), item("4", "axb", 10),
         item("5", "back\\slash"), item("6", "Folder", std::nullopt, false, true), item("7", "Été"),
         item("8", "gone 50%", 20, true), item("9", "été photo", 30), item("10", "CAFÉ"), item("11", "café", 5),
         item("12", "straße"), item("13", "STRASSE", 30), item("14", "Ärger ärger"), item("15", "line\nbreak"),
         item("16", "Zebra", 40), item("17", "zebra"), item("18", "tab\there")});
    // `%`, `_` and the backslash have a meaning in a LIKE pattern, so the first rows check that
    // they are taken literally: "a_b" must not find "axb", and "50%" must not find "report
    // 500.txt".
    struct Case {
        const char* text;
        int64_t limit;
        const char* expected;
    } cases[] = {
        {"50%", 30, "report 50%.txt"},
        {"a_b", 30, "a_b"},
        {"\\", 30, "back\\slash"},
        {"FOLDER", 30, "Folder"},
        {"été", 30, "été photo"},
        {"Été", 30, "Été"},
        {"ÉTÉ", 30, ""},  // only the ASCII letters fold
        {"ÉTé", 30, "Été"},
        {"café", 30, "café"},
        {"CAF", 30, "café,CAFÉ"},  // opened first
        {"strasse", 30, "STRASSE"},
        {"STRAßE", 30, "straße"},
        {"ärger", 30, "Ärger ärger"},
        {" \t report 50% \t", 30, "report 50%.txt"},
        {"report  50", 30, ""},
        {"b", 30, "Zebra,a_b,axb,back\\slash,line\nbreak,tab\there,zebra"},
        {"b", 2, "Zebra,a_b"},
        {"b", 0, ""},
        {"b", -1, "Zebra,a_b,axb,back\\slash,line\nbreak,tab\there,zebra"},  // as LIMIT -1: no limit
        {" \t ", 30, ""},
        {"\n50%", 30, ""},
        {"e\nb", 30, "line\nbreak"},
        {"ZEBRA", 30, "Zebra,zebra"},
        {"t", 30, "STRASSE,été photo,report 50%.txt,report 500.txt,straße,tab\there,Été"},
        {"\th", 30, "été photo,back\\slash,tab\there"},  // the tab is trimmed
        {"b\th", 30, "tab\there"},
        {"gone", 30, ""},  // in the trash
        {"zzz", 30, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The written answer pins the behaviour itself, while the comparison below it ties the
        // index to the statement. If both drifted in the same way, only this line would notice.
        EXPECT_EQ(indexed(c.text, c.limit), c.expected);
        EXPECT_EQ(index().search(c.text, c.limit), store->search(c.text, c.limit));
    }
}

TEST_F(NameIndexTest, OrderAndLimitsEqualTheStatementOverManyNames) {
    // Short names over a small alphabet, so every query has many hits, ties of open
    // time are common and names of one letter sit next to their longer relatives.
    std::mt19937 random(11);
    // "é" and "É" take two bytes each and must stay distinct, while "B" and "b" must match each
    // other. `%` and `_` are here as ordinary characters, and the space produces blank queries and
    // names with blanks at their ends.
    const std::vector<std::string> letters{"a", "B", "b", "é", "É", "%", "_", " ", "1"};
    std::set<std::string> used;
    std::vector<Item> items;
    // One to five picks from nine letters allow 66429 different sequences, plenty for 1500
    // distinct names. The bound on `i` ends the loop even if duplicates were to keep coming.
    for (int i = 0; items.size() < 1500 && i < 100000; ++i) {
        std::string name;
        int length = 1 + int(random() % 5);
        for (int k = 0; k < length; ++k) name += letters[random() % letters.size()];
        // A name seen before is skipped, not renumbered, so ids have gaps but stay unique because
        // they come from `i`.
        if (!used.insert(name).second) continue;
        std::optional<int64_t> opened;
        // About one item in four has been opened, at one of six times. That puts roughly sixty
        // items on each time, so a small limit often cuts through a group of ties.
        if (random() % 4 == 0) opened = int64_t(random() % 6);
        items.push_back(item(std::to_string(i), name, opened, random() % 10 == 0, random() % 7 == 0));
    }
    add(items);
    std::vector<std::string> queries;
    // Nine single letters, 81 pairs and one longer text make 91 queries. With four limits that is
    // 364 comparisons, and the limit 2000 exceeds the 1500 items, so it never cuts an answer
    // short.
    for (const auto& x : letters) {
        queries.push_back(x);
        for (const auto& y : letters) queries.push_back(x + y);
    }
    queries.push_back("a1%b");
    for (const auto& q : queries)
        for (int64_t limit : {1, 7, 30, 2000}) {
            SCOPED_TRACE(q + " / " + std::to_string(limit));
            EXPECT_EQ(index().search(q, limit), store->search(q, limit));
        }
}

TEST_F(NameIndexTest, ChangesOfAnotherProcessShowAtTheNextSearch) {
    add({item("1", "holiday report"), item("2", "budget report")});
    ASSERT_EQ(indexed("report"), "budget report,holiday report");

    ASSERT_EQ(writeElsewhere("INSERT INTO items (driveId, parentId, name, isFolder, size, isEncrypted, pinned) "
                             "VALUES ('3', 'root', 'annual report', 0, 1, 0, 0)"),
              0);
    // Nothing in this process announces the write. The search itself has to find out that the file
    // changed.
    EXPECT_EQ(indexed("report"), "annual report,budget report,holiday report");

    ASSERT_EQ(writeElsewhere("UPDATE items SET name = 'holiday photos' WHERE driveId = '1'"), 0);
    // A rename has to work in both directions: the old text stops finding the row here, and the
    // new text finds it below.
    EXPECT_EQ(indexed("report"), "annual report,budget report");
    EXPECT_EQ(indexed("PHOTOS"), "holiday photos");

    ASSERT_EQ(writeElsewhere("UPDATE items SET lastOpenedAt = '2026-01-02 03:04:05.000' WHERE driveId = '2'"), 0);
    // Opening changes the order without changing any name: "budget report" now stands before
    // "annual report", which sorts first by name alone.
    EXPECT_EQ(indexed("report"), "budget report,annual report");

    ASSERT_EQ(writeElsewhere("DELETE FROM items WHERE driveId = '3'"), 0);
    EXPECT_EQ(indexed("report"), "budget report");

    ASSERT_EQ(writeElsewhere("UPDATE items SET trashedAt = '2026-01-02 03:04:05.000' WHERE driveId = '2'"), 0);
    EXPECT_EQ(indexed("report"), "");
    // The rows come from the file, not from a copy taken when the names were read.
    ASSERT_EQ(writeElsewhere("UPDATE items SET size = 77 WHERE driveId = '1'"), 0);
    auto found = index().search("photos", 30);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size, 77);
}

TEST_F(NameIndexTest, ChangesOfThisProcessShowAtTheNextSearch) {
    add({item("1", "notes one"), item("2", "notes two")});
    ASSERT_EQ(indexed("notes"), "notes one,notes two");
    store->pool().write([](db::WriteTx& tx) { tx.db.execute("DELETE FROM items WHERE driveId = '1'"); });
    EXPECT_EQ(indexed("notes"), "notes two");
    add({item("3", "notes three", 5)});
    EXPECT_EQ(indexed("notes"), "notes three,notes two");
}

TEST_F(NameIndexTest, ReadsTheNamesOnceAndMendsThemWhenTheFileChanged) {
    add({item("1", "plan a"), item("2", "plan b")});
    NameIndex& names = index();
    EXPECT_EQ(names.search("   ", 30).size(), 0u);
    EXPECT_EQ(names.builds(), 0u);  // a blank text reads nothing
    // refresh() reads the names without a search, and the searches that follow use what it read,
    // so builds() stays at 1 through both.
    names.refresh();
    EXPECT_EQ(names.builds(), 1u);
    EXPECT_EQ(indexed("plan"), "plan a,plan b");
    EXPECT_EQ(indexed("plan b"), "plan b");
    EXPECT_EQ(names.builds(), 1u);
    EXPECT_GT(names.bytes(), 0u);
    EXPECT_EQ(names.mends(), 0u);
    ASSERT_EQ(writeElsewhere("UPDATE items SET name = 'plan c' WHERE driveId = '1'"), 0);
    EXPECT_EQ(indexed("plan"), "plan b,plan c");
    EXPECT_EQ(names.builds(), 1u);
    // The rename of one row is taken in by a mend, and the count of whole reads stays where it
    // was.
    EXPECT_EQ(names.mends(), 1u);
}

// Each write, in turn, by another process as the mount daemon writes: the answer at
// the next search, and whether the names were mended for it (never read again
// whole). Writes that cannot change an answer keep the names, yet their values show
// in the hits.
TEST_F(NameIndexTest, OnlyChangesThatCanAlterAnAnswerReadTheNamesAgain) {
    add({item("1", "tax return 2025", 10), item("2", "tax letter"), item("3", "taxi receipts", std::nullopt, true),
         item("f", "tax papers", std::nullopt, false, true)});
    // Gives the upload progress case a row to update. It is saved before the first search, so it
    // plays no part in the counts taken later.
    store->saveUpload(Upload(std::nullopt, "root", std::nullopt, "tax scan.pdf", 1000, std::nullopt, std::nullopt, false,
                             "u1", SystemTime{}));
    ASSERT_EQ(indexed("tax"), "tax return 2025,tax letter,tax papers");
    // The search above has already read the names, so this is the count that must still hold after
    // every write in the table.
    const uint64_t first = index().builds();
    // The cases build on each other and their order matters: "trash" acts on the row that "add"
    // made, and "open" sets 20 seconds to overtake the 10 of "tax return 2025". A case put in
    // between changes the expected text of those after it.
    struct Case {
        const char* what;
        const char* sql;
        const char* expected;  // the hits for "tax" after the write
        bool mendsNames;
    } cases[] = {
        {"upload progress", "UPDATE uploads SET \"offset\" = 500, state = 'uploading' WHERE id = 'u1'",
         "tax return 2025,tax letter,tax papers", false},
        {"a size and checksum", "UPDATE items SET size = 4096, md5 = 'abc', version = 7 WHERE driveId = '2'",
         "tax return 2025,tax letter,tax papers", false},
        {"every column rewritten as it was",
         "UPDATE items SET name = name, trashedAt = trashedAt, lastOpenedAt = lastOpenedAt, isFolder = isFolder",
         "tax return 2025,tax letter,tax papers", false},
        {"a trashed item's trash time", "UPDATE items SET trashedAt = '2026-03-04 05:06:07.000' WHERE driveId = '3'",
         "tax return 2025,tax letter,tax papers", false},
        {"a move to another folder", "UPDATE items SET parentId = 'f' WHERE driveId = '2'",
         "tax return 2025,tax letter,tax papers", false},
        {"add", "INSERT INTO items (driveId, parentId, name, isFolder, size, isEncrypted, pinned) "
                "VALUES ('4', 'root', 'tax advice', 0, 1, 0, 0)",
         "tax return 2025,tax advice,tax letter,tax papers", true},
        {"rename", "UPDATE items SET name = 'letter to the tax office' WHERE driveId = '2'",
         "tax return 2025,letter to the tax office,tax advice,tax papers", true},
        {"trash", "UPDATE items SET trashedAt = '2026-01-02 03:04:05.000' WHERE driveId = '4'",
         "tax return 2025,letter to the tax office,tax papers", true},
        {"untrash", "UPDATE items SET trashedAt = NULL WHERE driveId = '3'",
         "tax return 2025,letter to the tax office,tax papers,taxi receipts", true},
        {"open", "UPDATE items SET lastOpenedAt = '1970-01-01 00:00:20.000' WHERE driveId = 'f'",
         "tax papers,tax return 2025,letter to the tax office,taxi receipts", true},
        {"folder flag", "UPDATE items SET isFolder = 1 WHERE driveId = '3'",
         "tax papers,tax return 2025,letter to the tax office,taxi receipts", true},
        {"delete", "DELETE FROM items WHERE driveId = '1'", "tax papers,letter to the tax office,taxi receipts", true},
        {"a replace, which moves the row", "INSERT OR REPLACE INTO items (driveId, parentId, name, isFolder, size, "
                                           "isEncrypted, pinned) VALUES ('3', 'root', 'taxi receipts', 1, 9, 0, 0)",
         "tax papers,letter to the tax office,taxi receipts", true},
    };
    uint64_t mends = index().mends();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stops the test if the write fails, since every later case counts on the rows this one
        // leaves behind.
        ASSERT_EQ(writeElsewhere(c.sql), 0);
        EXPECT_EQ(indexed("tax"), c.expected);
        EXPECT_EQ(index().search("tax", 30), store->search("tax", 30)) << "the rows as the file holds them";
        if (c.mendsNames) ++mends;
        // Two searches have run since the write, yet the count may have risen by one at most: the
        // second search must find the names already up to date.
        EXPECT_EQ(index().mends(), mends);
        EXPECT_EQ(index().builds(), first);
    }
    // The values of writes that kept the names: read from the file at the search.
    auto row = [&](const std::string& text) {
        auto found = index().search(text, 30);
        // Anything but exactly one hit gives a default Item, so the checks below fail with a
        // message instead of reading past the end.
        return found.size() == 1 ? found[0] : Item();
    };
    // The size was written while this row was still called "tax letter" and the parent in a later
    // case. Neither write mended the names, so these values can't have come in with a mend.
    EXPECT_EQ(row("office").size, 4096);
    EXPECT_EQ(row("office").parentId, std::optional<std::string>("f"));
    EXPECT_TRUE(row("receipts").isFolder);
    EXPECT_EQ(row("receipts").size, 9);
}

TEST_F(NameIndexTest, ThisProcessesStoreWritesKeepTheNamesUnlessAnAnswerCanChange) {
    add({item("1", "draft one"), item("2", "draft two")});
    ASSERT_EQ(indexed("draft"), "draft one,draft two");
    const uint64_t first = index().builds();
    // An upload landing rewrites the whole row with new content: the names stay.
    Item landed = *store->item("2");
    landed.size = 5000;
    landed.md5 = "f00";
    // The name, trash time, open time and folder flag go back as they were read, so this write
    // must leave the names alone although it rewrites the row.
    store->upsert({landed}, true);
    auto found = index().search("two", 30);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size, 5000);
    EXPECT_EQ(index().builds(), first);
    store->markOpened("2", SystemTime(seconds(50)));
    EXPECT_EQ(indexed("draft"), "draft two,draft one");
    EXPECT_EQ(index().builds(), first);
    // Exactly one mend in total: markOpened caused it because it changes the order, and the upsert
    // before it caused none.
    EXPECT_EQ(index().mends(), 1u);
}

// Renames, adds, removes, trashes, opens and replaces in random turns, some between
// two searches: after each turn every query and limit answers as the statement does,
// and the names were read whole only once.
TEST_F(NameIndexTest, MendedNamesAnswerAsTheStatementThroughEveryKindOfChange) {
    std::mt19937 random(5);
    const std::vector<std::string> letters{"a", "B", "b", "%", " "};
    const auto randomName = [&] {
        std::string name;
        for (int k = 0, n = 1 + int(random() % 4); k < n; ++k) name += letters[random() % letters.size()];
        return name;
    };
    std::vector<Item> items;
    // Names may repeat or be blank here, unlike in the test over many names, and every ninth item
    // starts in the trash, so the first turns can already bring some back.
    for (int i = 0; i < 300; ++i) items.push_back(item(std::to_string(i), randomName(), std::nullopt, i % 9 == 0));
    add(items);
    // This first search reads the names whole. From here on each change has to arrive by mending,
    // which the count at the end confirms.
    ASSERT_EQ(index().search("a", 30), store->search("a", 30));
    int next = 300;
    for (int turn = 0; turn < 120; ++turn) {
        for (int k = 0, n = 1 + int(random() % 3); k < n; ++k) {
            // The id may belong to a row deleted in an earlier turn. Updates and deletes then
            // touch nothing, while a replace puts the row back.
            const std::string id = std::to_string(random() % unsigned(next));
            switch (random() % 6) {
                case 0:
                    store->pool().write([&](db::WriteTx& tx) {
                        tx.db.execute("UPDATE items SET name = ? WHERE driveId = ?", {randomName(), id});
                    });
                    break;
                // New ids come from `next` and are never handed out twice by an add. About one new
                // item in three is already opened, at the number of the turn in seconds.
                case 1: add({item(std::to_string(next++), randomName(), random() % 3 ? std::nullopt
                                                                                      : std::optional<int64_t>(turn))});
                    break;
                case 2:
                    store->pool().write(
                        [&](db::WriteTx& tx) { tx.db.execute("DELETE FROM items WHERE driveId = ?", {id}); });
                    break;
                case 3:
                    // CASE without ELSE yields NULL, so this one statement trashes a live row and
                    // restores a trashed one.
                    store->pool().write([&](db::WriteTx& tx) {
                        tx.db.execute("UPDATE items SET trashedAt = CASE WHEN trashedAt IS NULL THEN "
                                      "'2026-01-02 03:04:05.000' END WHERE driveId = ?",
                                      {id});
                    });
                    break;
                // Five possible times for hundreds of rows make ties common, so the order by name
                // within one open time is tested as well.
                case 4: store->markOpened(id, SystemTime(seconds(int64_t(random() % 5)))); break;
                default:
                    // A replace deletes the old row without a trigger and logs only the new one.
                    store->pool().write([&](db::WriteTx& tx) {
                        tx.db.execute("INSERT OR REPLACE INTO items (driveId, parentId, name, isFolder, size, "
                                      "isEncrypted, pinned) VALUES (?, 'root', ?, 0, 1, 0, 0)",
                                      {id, randomName()});
                    });
            }
        }
        for (const std::string q : {"a", "b", "B", "%", " b", "ab"})
            for (int64_t limit : {1, 5, 30, -1}) {
                SCOPED_TRACE("turn " + std::to_string(turn) + ": " + q + " / " + std::to_string(limit));
                // Stops at the first difference, because the changes pile up and later turns would
                // repeat the same failure. The trace names the turn, the query and the limit.
                ASSERT_EQ(index().search(q, limit), store->search(q, limit));
            }
    }
    EXPECT_EQ(index().builds(), 1u);
    // Not 120, one for each turn, because a turn may change nothing an answer depends on, for
    // instance when its ids are all deleted.
    EXPECT_GT(index().mends(), 100u);
}

// More changes than the log keeps, or mended rows past the limit: the names are read
// whole again, and answer as the statement does.
TEST_F(NameIndexTest, ReadsTheNamesWholeAgainWhenTheLogNoLongerHoldsEveryChange) {
    std::vector<Item> items;
    for (int i = 0; i < 1500; ++i) items.push_back(item(std::to_string(i), "memo " + std::to_string(i)));
    add(items);
    ASSERT_EQ(indexed("memo 1499"), "memo 1499");
    ASSERT_EQ(index().builds(), 1u);
    // One statement renames all 1500 rows, so the whole batch of changes lies between two
    // searches.
    store->pool().write([](db::WriteTx& tx) { tx.db.execute("UPDATE items SET name = 'note ' || driveId"); });
    // "note 14" fits 14, 140 to 149 and 1400 to 1499, which is 111 hits. The limit -1 lets all of
    // them be compared, where 30 would hide most.
    EXPECT_EQ(index().search("note 14", -1), store->search("note 14", -1));
    EXPECT_EQ(indexed("memo"), "");
    EXPECT_EQ(index().builds(), 2u);
    // Within the log, but more rows mended than kept beside the full list.
    for (size_t i = 0; i < NameIndex::kMendLimit / 2 + 1; ++i) {
        store->pool().write([i](db::WriteTx& tx) {
            tx.db.execute("UPDATE items SET name = 'memo again' WHERE driveId = ?", {std::to_string(i)});
        });
        // Takes in each rename on its own, so the log never has to hold more than one new change.
        // What grows is the number of mended rows, and that alone leads to the third whole read.
        index().refresh();
    }
    EXPECT_EQ(index().search("memo again", -1), store->search("memo again", -1));
    EXPECT_EQ(index().builds(), 3u);
}

TEST_F(NameIndexTest, AStoreFromBeforeTheCounterMovesForwardWithItsItems) {
    store.reset();
    const auto earlier = home() / "earlier.sqlite";
    {
        auto ids = MetadataStore::migrator().identifiers();
        // The position of this migration is also the number of migrations before it, so
        // prefix(before) stops just short of it. The identifier must match exactly: if it were not
        // found, the position would be the length of the list and the old store would get every
        // migration.
        const size_t before = size_t(std::find(ids.begin(), ids.end(), "v21-name-changes") - ids.begin());
        MetadataStore old(earlier, [before] { return MetadataStore::migrator().prefix(before); });
        // Today's row writer knows columns of later migrations: write the row as that file
        // knew it.
        old.pool().write([](db::WriteTx& tx) {
            tx.db.exec("INSERT INTO items (driveId, parentId, name, isFolder, size, isEncrypted, pinned) "
                       "VALUES ('1', 'root', 'old minutes', 0, 1, 0, 0)");
        });
    }
    // `file` has to move along with `store`: writeElsewhere writes to the one and index() reads
    // through the other. The inner block has closed the old store by now, so opening the file
    // again runs the remaining migrations.
    file = earlier;
    store = std::make_shared<MetadataStore>(earlier);
    EXPECT_EQ(indexed("minutes"), "old minutes");
    // The writer knows nothing of the counter, as an older mount daemon would not.
    ASSERT_EQ(writeElsewhere("UPDATE items SET name = 'new minutes' WHERE driveId = '1'"), 0);
    EXPECT_EQ(indexed("minutes"), "new minutes");
}

TEST_F(NameIndexTest, OneIndexPerStoreWhileTheStoreLives) {
    add({item("1", "memo")});
    auto first = NameIndex::of(store);
    EXPECT_EQ(first->search("memo", 30).size(), 1u);
    EXPECT_EQ(NameIndex::of(store), first);
    auto other = std::make_shared<MetadataStore>(home() / "other.sqlite");
    EXPECT_NE(NameIndex::of(other), first);
    EXPECT_TRUE(NameIndex::of(other)->search("memo", 30).empty());
    // The store goes (its cloud removed): its index goes with it at the next lookup.
    std::weak_ptr<NameIndex> kept = first;
    // Both the test's own pointer and the store must go first. An index still held here could not
    // expire, whatever the next lookup drops.
    first.reset();
    store.reset();
    NameIndex::of(other);
    EXPECT_TRUE(kept.expired());
}

TEST_F(NameIndexTest, AHitNeverSpansTwoNames) {
    // Neighbours in the list: the end of one and the start of the next.
    add({item("1", "xa"), item("2", "bx")});
    // The length is given because a plain literal would end at its zero byte and search for "a"
    // alone. If the names lay joined by zero bytes, "xa" followed by "bx" would contain exactly
    // these three bytes.
    EXPECT_EQ(indexed(std::string("a\0b", 3)), "");
    EXPECT_EQ(indexed(std::string("a\0", 2)), "");
    // The same boundary without a separator: "xa" and "bx" run together would contain "ab", which
    // neither name does.
    EXPECT_EQ(indexed("ab"), "");
    EXPECT_EQ(indexed("x"), "bx,xa");
}

TEST_F(NameIndexTest, AnEmptyStoreFindsNothing) {
    // An index first read from an empty table must still answer, and must pick up the first row
    // added afterwards.
    EXPECT_EQ(indexed("a"), "");
    add({item("1", "a")});
    EXPECT_EQ(indexed("a"), "a");
}

}  // namespace
}  // namespace tarvel
