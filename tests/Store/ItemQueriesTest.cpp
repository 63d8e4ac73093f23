/*
 * Checks how a MetadataStore answers questions about its item rows: paths to ids, children of a
 * folder, free copy names, batches of ids, whole subtrees, links and the account. Each test first
 * fills the store through put() or raw SQL, then reads back through the store's own methods, or
 * through count() where the rows themselves matter. Rows need no existing parent, so tests can use
 * folder ids such as "f" that have no row. Path lookup also depends on the account, which supplies
 * the root id and the trash id.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using testing::fileItem;
using testing::folderItem;
using namespace std::chrono;

class ItemQueriesTest : public testing::StoreTest {};

TEST_F(ItemQueriesTest, PathsResolveThroughNamesStoredNamesAndTheTrash) {
    // With no account there is no root id yet, so even "/" resolves to nothing.
    EXPECT_FALSE(store->driveID("/"));
    addAccount();
    Item sealed = fileItem("enc", "docs", "Plan.txt");
    // An encrypted item has to answer to its plain name, to its encrypted name and to that name
    // with the .tdenc suffix.
    sealed.isEncrypted = true;
    sealed.encName = "SEALED";
    Item link = fileItem("lnk", "docs", "shortcut");
    link.mime = Item::linkMime;
    // "Both" and "both" differ only in case and sit in the same folder, so one path has two
    // candidates. The folder named .td-trash lies inside docs, where that name has no special
    // meaning; only at the top does it lead to the trash.
    put({folderItem("docs", "root", "docs"), sealed, link, fileItem("b1", "docs", "Both"), fileItem("b2", "docs", "both"),
         folderItem("named-trash", "docs", ".td-trash"), fileItem("t1", "trash", "gone.txt"),
         fileItem("r\xC3\xA9", "docs", "R\xC3\xA9sum\xC3\xA9")});
    struct Case {
        const char* path;
        std::optional<std::string> id;
    };
    // Empty path parts are dropped, so "//" is still the root. A file in the middle of a path ends
    // the lookup with no id.
    const Case cases[] = {
        {"", "root"},
        {"/", "root"},
        {"//", "root"},
        {"/DOCS/", "docs"},
        {"docs//plan.txt", "enc"},
        {"docs/SEALED", "enc"},
        {"docs/SEALED.tdenc", "enc"},
        {"docs/shortcut.tdlink", "lnk"},
        {"docs/Re\xCC\x81SUME\xCC\x81", "r\xC3\xA9"},  // decomposed accents, other case
        {"docs/both", "b1"},  // "Both" comes first in code-point order
        {".td-trash/gone.txt", "t1"},
        {"docs/.td-trash", "named-trash"},
        {"docs/missing", std::nullopt},
        {"docs/plan.txt/deeper", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(store->driveID(c.path), c.id) << c.path;

    addAccount(false);
    put({folderItem("literal", "root", ".td-trash")});
    // Under this account a root folder really called .td-trash is found by its name, while in the
    // cases above the same first part led to the children of "trash".
    EXPECT_EQ(store->driveID("/.td-trash"), "literal");
}

// The narrow read of a folder answers what the whole rows would: the stored name of
// plain, encrypted and link items, and the version.
TEST_F(ItemQueriesTest, ChildKeysAgreeWithTheWholeRows) {
    Item sealed = fileItem("enc", "docs", "Plan.txt");
    sealed.isEncrypted = true;
    sealed.encName = "SEALED";
    // Encrypted but without an encrypted name: no literal is expected for it below, only that both
    // reads agree.
    Item unnamed = fileItem("enc2", "docs", "Other.txt");
    unnamed.isEncrypted = true;
    Item link = fileItem("lnk", "docs", "shortcut");
    link.mime = Item::linkMime;
    Item real = fileItem("real", "docs", "near");
    real.mime = Item::linkMime;
    // With linkReal set, an item of the link type keeps its bare name and gets no .tdlink suffix.
    real.linkReal = true;
    Item versioned = fileItem("v", "docs", "v.txt");
    versioned.version = 42;
    Item plain = fileItem("p", "docs", "p.txt");
    plain.version.reset();
    put({folderItem("docs", "root", "docs"), sealed, unnamed, link, real, versioned, plain,
         fileItem("elsewhere", "root", "x")});
    // Keyed by id, so the order in which the two reads return their rows plays no part.
    std::map<std::string, std::pair<std::string, std::optional<int64_t>>> whole, narrow;
    for (const Item& it : store->children("docs")) whole[it.driveId] = {it.storedName(), it.version};
    for (const auto& k : store->childKeys("docs")) narrow[k.driveId] = {k.storedName, k.version};
    EXPECT_EQ(narrow, whole);
    EXPECT_EQ(narrow.at("enc").first, "SEALED.tdenc");
    EXPECT_EQ(narrow.at("lnk").first, "shortcut.tdlink");
    EXPECT_EQ(narrow.at("real").first, "near");
    EXPECT_EQ(narrow.at("v").second, 42);
    EXPECT_FALSE(narrow.at("p").second);
    EXPECT_TRUE(store->childKeys("none").empty());
}

TEST_F(ItemQueriesTest, FreeNamesCountUpAndStayWithin255Bytes) {
    // Names are compared without regard to case, so the first two rows take "(copy)" and "(copy
    // 2)" for report.pdf and the next free one is "(copy 3)".
    put({fileItem("a", "f", "REPORT (COPY).PDF"), fileItem("b", "f", "report (copy 2).pdf"), fileItem("c", "f", "notes")});
    EXPECT_EQ(store->freeName("report.pdf", "copy", "f"), "report (copy 3).pdf");
    EXPECT_EQ(store->freeName("notes", "copy", "f"), "notes (copy)");
    // The bare name is not offered even in a folder with nothing in it; the label is added in any
    // case, before the extension.
    EXPECT_EQ(store->freeName("report.pdf", "copy", "empty"), "report (copy).pdf");
    std::string longName = std::string(250, 'x') + ".pdf";
    std::string fitted = store->freeName(longName, "copy", "f");
    // The stem is cut, not the label or the extension: " (copy)" and ".pdf" take 7 + 4 bytes,
    // leaving 255 - 11 = 244. With " (copy 2)" it is 9 + 4, leaving 242.
    EXPECT_EQ(fitted, std::string(244, 'x') + " (copy).pdf");
    put({fileItem("d", "f", fitted)});
    EXPECT_EQ(store->freeName(longName, "copy", "f"), std::string(242, 'x') + " (copy 2).pdf");
}

TEST_F(ItemQueriesTest, ListsOfIdsAreSentInChunksOf500) {
    testing::StatementLog log;
    // The old store is closed before the same file is opened again, and the new one is opened
    // while the log already exists, so its statements can be recorded.
    store.reset();
    store = std::make_unique<MetadataStore>(home() / "db-google.sqlite", clock);
    std::vector<Item> rows;
    std::vector<std::string> ids;
    for (int i = 0; i < 1200; ++i) {
        ids.push_back("id" + std::to_string(i));
        // Only even numbers get a row, so 600 of the 1200 ids exist.
        if (i % 2 == 0) rows.push_back(fileItem(ids.back(), "root", ids.back()));
    }
    put(rows);
    log.clear();
    std::set<std::string> found = store->existingIDs(ids);
    EXPECT_EQ(found.size(), 600u);
    // id1198 falls in the last, partly filled chunk, so finding it shows that the remainder is
    // read too.
    EXPECT_TRUE(found.count("id1198"));
    std::vector<size_t> sizes;
    for (const auto& sql : log.matching("SELECT driveId FROM items WHERE driveId IN")) sizes.push_back(testing::boundCount(sql));
    EXPECT_EQ(sizes, (std::vector<size_t>{500, 500, 200}));
    EXPECT_TRUE(store->existingIDs({}).empty());

    log.clear();
    // The list still holds the 600 ids without a row; they add to the three statements but change
    // nothing.
    store->markOpenedAll(ids, SystemTime(seconds(5)));
    EXPECT_EQ(log.matching("UPDATE items SET lastOpenedAt").size(), 3u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE lastOpenedAt = '1970-01-01 00:00:05.000'"), 600);
}

TEST_F(ItemQueriesTest, TreeReadsAndRemoval) {
    // x and y are each other's parent, so a walk that did not remember visited ids would never
    // end.
    put({folderItem("a", "root", "a"), folderItem("b", "a", "b"), fileItem("c", "b", "c"), fileItem("d", "a", "d"),
         fileItem("e", "root", "e"), folderItem("x", "y", "x"), folderItem("y", "x", "y")});
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(store->descendants("a")), (std::vector<std::string>{"b", "c", "d"}));
    // x appears among its own descendants because the walk reaches it again through y; a, outside
    // any cycle, is not listed under itself.
    EXPECT_EQ(sorted(store->descendants("x")), (std::vector<std::string>{"x", "y"}));  // a cycle ends
    EXPECT_TRUE(store->hasChildren("a"));
    EXPECT_FALSE(store->hasChildren("c"));
    std::vector<std::string> names;
    for (const Item& i : store->children("root")) names.push_back(i.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "e"}));
    // The second argument is an already folded name, and it narrows the children b and d to d.
    EXPECT_EQ(store->children("a", Item::fold("D")).size(), 1u);

    store->remove("d");
    EXPECT_FALSE(store->item("d"));
    EXPECT_TRUE(store->item("a"));
    // Removing a folder takes its whole subtree, here b and c, while removing the file d left its
    // parent alone.
    store->remove("a");
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE driveId IN ('a', 'b', 'c')"), 0);
    EXPECT_TRUE(store->item("e"));
    store->remove("x");
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
}

TEST_F(ItemQueriesTest, TrashMarksBelowAFolder) {
    Item early = fileItem("early", "f", "early");
    early.trashedAt = SystemTime(seconds(100));
    put({folderItem("f", "root", "f"), early, folderItem("sub", "f", "sub"), fileItem("deep", "sub", "deep"),
         fileItem("pending", "f", "pending")});
    // A deletion waiting for this item is what later keeps its trash mark in place.
    exec("INSERT INTO pendingDeletes (driveId, at) VALUES ('pending', 1)");
    const SystemTime when = SystemTime(seconds(500));
    store->pool().write([&](db::WriteTx& tx) { store->markTrashedBelow(tx, "f", when); });
    // Marking fills only empty times, so early keeps 100 instead of 500, and the folder itself
    // stays unmarked.
    EXPECT_EQ(store->item("early")->trashedAt, SystemTime(seconds(100)));
    EXPECT_EQ(store->item("deep")->trashedAt, when);
    EXPECT_FALSE(store->item("f")->trashedAt);
    // Passing no time clears the marks below the folder, including the older one on early, but not
    // on items with a waiting deletion.
    store->pool().write([&](db::WriteTx& tx) { store->markTrashedBelow(tx, "f", std::nullopt); });
    EXPECT_FALSE(store->item("early")->trashedAt);
    EXPECT_FALSE(store->item("deep")->trashedAt);
    EXPECT_EQ(store->item("pending")->trashedAt, when);
}

TEST_F(ItemQueriesTest, LinksShownNamesAccountAndOpenTimes) {
    auto link = [](const char* id, const char* target) {
        Item l = fileItem(id, "root", id);
        l.mime = Item::linkMime;
        l.linkTarget = target;
        return l;
    };
    Item trashed = link("t", "/~/.tarveldrive/local/b");
    trashed.trashedAt = SystemTime(seconds(1));
    Item foreign = link("f", "/~/.tarveldrive/local/c");
    foreign.linkForeign = true;
    put({link("k", "/~/.TARVELDRIVE/local/a"), trashed, foreign, link("o", "/elsewhere"), fileItem("plain", "root", "p")});
    // Trashed links, foreign links and links to other places are left out. The local prefix
    // matches in any case, yet the target comes back as it was stored.
    EXPECT_EQ(store->keptLinkTargets(), (std::vector<std::string>{"/~/.TARVELDRIVE/local/a"}));
    EXPECT_TRUE(store->hasLink("/elsewhere"));
    EXPECT_FALSE(store->hasLink("/~/.tarveldrive/local/b"));

    // The item is not a link, so the call leaves it without a target.
    store->setLinkTarget("plain", "/x");
    EXPECT_FALSE(store->item("plain")->linkTarget);
    store->setLinkTarget("o", "/y");
    EXPECT_EQ(store->item("o")->linkTarget, "/y");

    auto commits = countCommits();
    // An empty map must not cost a commit; the three entries below share one, and the id without a
    // row is passed over.
    store->setShownAs({});
    EXPECT_EQ(*commits, 0);
    store->setShownAs({{"k", "shown"}, {"missing", "x"}, {"o", std::nullopt}});
    EXPECT_EQ(store->item("k")->shownAs, "shown");
    EXPECT_EQ(*commits, 1);

    store->markOpened("k", SystemTime(seconds(9)));
    EXPECT_EQ(store->item("k")->lastOpenedAt, SystemTime(seconds(9)));

    store->setAccount(std::nullopt);
    EXPECT_FALSE(store->account());
    Account acc("me", "root", "trash", std::nullopt, "tok", true, std::nullopt, false);
    store->setAccount(acc);
    EXPECT_EQ(store->account(), acc);
    acc.changesPageToken = "next";
    // Setting an account again replaces the single row instead of adding a second.
    store->setAccount(acc);
    EXPECT_EQ(store->account(), acc);
    EXPECT_EQ(count("SELECT COUNT(*) FROM account"), 1);
    store->setAccount(std::nullopt);
    EXPECT_FALSE(store->account());
}

}  // namespace
}  // namespace tarvel
