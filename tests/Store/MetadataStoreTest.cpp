/*
 * Checks what opening a MetadataStore does to its database file: building the schema, bringing
 * earlier files forward, retrying failed migrations and clearing out whole-drive state. Tests for
 * earlier files stop the migrator part way, insert rows with raw SQL in the shape of that time,
 * and then construct a store, whose constructor does the remaining work. The results are read back
 * through the store or with SQL on its pool. Other tests cover the table constraints, rollback and
 * several processes opening the same new file.
 */
#include "Store/MetadataStore.h"

#include "SchemaDump.h"
#include "Store/Item.h"
#include "support/TempHome.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tarvel {
namespace {
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing golden file shows up as a
// failed comparison.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class MetadataStoreTest : public testing::TempHome {
protected:
    fs::path dbPath() const { return home() / "support" / "db-google.sqlite"; }

    // A file at an earlier version: only the first `count` migrations applied.
    void makeEarlierFile(size_t count, const std::function<void(db::Connection&)>& fill) {
        // The pool is opened here without a store, so the folder must be made by hand; a store
        // makes it for itself.
        fs::create_directories(dbPath().parent_path());
        db::DatabasePool pool(dbPath().string(), {});
        // Only migrations run at this point. The checks a store makes on opening come later, when
        // the test constructs one on the same path.
        MetadataStore::migrator().prefix(count).migrate(pool);
        pool.barrier([&](db::Connection& c) { fill(c); });
    }

    int64_t intValue(const MetadataStore& s, const std::string& sql) {
        // The query must return a row holding an integer; text or NULL makes std::get throw.
        return s.pool().read([&](db::ReadTx& tx) { return std::get<int64_t>(*tx.db.scalar(sql)); });
    }
};

TEST_F(MetadataStoreTest, NewFileHasTheGoldenSchema) {
    MetadataStore store(dbPath());
    std::string dump = store.pool().barrier([](db::Connection& c) { return testing::dumpSchema(c); });
    fs::path golden = fs::path(TD_TEST_DATA) / "schema.golden";
    // With TD_UPDATE_GOLDEN set, the golden file is rewritten first. The temporary stream closes
    // at the end of this statement, so the comparison below reads the new contents and passes.
    if (std::getenv("TD_UPDATE_GOLDEN")) std::ofstream(golden) << dump;
    EXPECT_EQ(dump, readFile(golden));
    EXPECT_FALSE(store.account().has_value());
}

TEST_F(MetadataStoreTest, FolderAndFileArePrivate) {
    MetadataStore store(dbPath());
    struct stat st{};
    ASSERT_EQ(::stat(dbPath().parent_path().c_str(), &st), 0);
    // The mask leaves out the file type bits that st_mode also carries. What remains must give
    // access to the owner alone, with the search bit only on the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(dbPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MetadataStoreTest, ReopeningAMigratedFileChangesNothing) {
    std::string before;
    {
        MetadataStore store(dbPath());
        before = store.pool().barrier([](db::Connection& c) { return testing::dumpSchema(c); });
    }
    MetadataStore again(dbPath());
    EXPECT_EQ(again.pool().barrier([](db::Connection& c) { return testing::dumpSchema(c); }), before);
}

TEST_F(MetadataStoreTest, EarlierFilesMoveForward) {
    // A file from before names were folded and items were numbered, with an account
    // from before the encryption choice existed.
    makeEarlierFile(2, [](db::Connection& c) {  // up to v3-upload-result
        // The same word is stored twice, once with separate accent marks and once in composed
        // capitals. The columns folded and fileId do not exist yet, so the migrations have to fill
        // them for rows already there.
        c.exec(
            "INSERT INTO items (driveId, parentId, name, isFolder, size, isEncrypted, pinned) VALUES "
            "('a', 'root', 'Re\xCC\x81sume\xCC\x81', 0, 1, 0, 0), ('b', 'root', 'RÉSUMÉ', 0, 2, 0, 0), "
            "('c', 'root', 'plain', 1, 0, 0, 0);"
            "INSERT INTO account (id, email, rootId, encryptionEnabled) VALUES (1, 'me@example.com', 'root', 0);");
    });
    MetadataStore store(dbPath());
    // Both spellings must fold to one value, or a lookup by name would miss one of them.
    EXPECT_EQ(intValue(store, "SELECT COUNT(DISTINCT folded) FROM items WHERE driveId IN ('a', 'b')"), 1);
    EXPECT_EQ(store.pool().read([](db::ReadTx& tx) {
        return std::get<std::string>(*tx.db.scalar("SELECT folded FROM items WHERE driveId = 'a'"));
    }), Item::fold("résumé"));
    // Existing items are numbered from 17 in turn: a gets 17, b 18 and c 19, which leaves 20 as
    // the next number.
    EXPECT_EQ(intValue(store, "SELECT fileId FROM items WHERE driveId = 'a'"), 17);
    EXPECT_EQ(intValue(store, "SELECT fileId FROM items WHERE driveId = 'c'"), 19);
    EXPECT_EQ(intValue(store, "SELECT next FROM fileIds"), 20);
    EXPECT_EQ(intValue(store, "SELECT COUNT(*) FROM fileIds"), 1);
    ASSERT_TRUE(store.account().has_value());
    // An account that was there before the choice existed counts as having made it, so its owner
    // is not treated as new.
    EXPECT_TRUE(store.account()->encryptionChosen);
    auto applied = store.pool().barrier([](db::Connection& c) { return db::Migrator::appliedIdentifiers(c); });
    EXPECT_EQ(applied, MetadataStore::migrator().identifiers());
}

TEST_F(MetadataStoreTest, GuardedMigrationsCompleteOnFilesThatAlreadyHaveTheirColumns) {
    // Columns added by hand before their migration ran are kept, and the rest added.
    makeEarlierFile(8, [](db::Connection& c) {  // up to v9-tampered
        // encryptionChosen is already present with the value 0, and only one of the three link
        // columns exists.
        c.exec("ALTER TABLE account ADD COLUMN encryptionChosen BOOLEAN NOT NULL DEFAULT 0;"
               "ALTER TABLE items ADD COLUMN linkTarget TEXT;"
               "INSERT INTO account (id, email, rootId, encryptionEnabled) VALUES (1, 'me', 'root', 0);");
    });
    MetadataStore store(dbPath());
    // A column found in place keeps its value. The rule that marks older accounts as having chosen
    // applies only when the migration adds the column itself.
    EXPECT_FALSE(store.account()->encryptionChosen);
    // linkTarget was there already, so the migration had to add the two others without failing on
    // the first.
    EXPECT_EQ(intValue(store, "SELECT COUNT(*) FROM pragma_table_info('items') WHERE name IN "
                              "('linkTarget', 'linkReal', 'linkForeign')"), 3);
}

TEST_F(MetadataStoreTest, AStoreFromBeforeAccessTimesKeepsItsItemsAndTakesThem) {
    const std::vector<std::string> ids = MetadataStore::migrator().identifiers();
    // Looking up the position by name keeps this test at the same point when migrations are added
    // later. prefix() then leaves out v20-access-times and what follows it.
    const size_t before = size_t(std::find(ids.begin(), ids.end(), "v20-access-times") - ids.begin());
    makeEarlierFile(before, [](db::Connection& c) {
        c.exec("INSERT INTO items (driveId, parentId, name, isFolder, size, isEncrypted, pinned, modifiedTime) VALUES "
               "('a', 'root', 'a.txt', 0, 1, 0, 0, '2020-01-02 03:04:05.678');");
    });
    MetadataStore store(dbPath());
    std::optional<Item> a = store.item("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "a.txt");
    EXPECT_FALSE(a->accessedAt);
    const SystemTime at{std::chrono::milliseconds(1'234'567'890'123)};
    // The result is the number of rows changed.
    EXPECT_EQ(store.pool().write([&](db::WriteTx& tx) { return store.setAccessed(tx, "a", at); }), 1);
    EXPECT_EQ(store.item("a")->accessedAt, at);
    // Setting the access time must not disturb the modification time carried over from the earlier
    // file.
    EXPECT_EQ(store.item("a")->modifiedTime, a->modifiedTime);
}

TEST_F(MetadataStoreTest, AStoreFromBeforeReadersWereNamedKeepsItsOpenedTimes) {
    // This counts back from the end of the list, so the number has to follow if a migration is
    // added after the one for readers.
    const size_t before = MetadataStore::migrator().identifiers().size() - 1;  // up to v20-access-times
    makeEarlierFile(before, [](db::Connection& c) {
        c.exec("INSERT INTO items (driveId, parentId, name, isFolder, size, isEncrypted, pinned, lastOpenedAt) VALUES "
               "('a', 'root', 'a.mp4', 0, 1, 0, 0, '2020-01-02 03:04:05.678'), "
               "('b', 'root', 'b.txt', 0, 1, 0, 0, NULL);");
    });
    MetadataStore store(dbPath());
    // The same moment as the text inserted above, 2020-01-02 03:04:05.678 in UTC, as milliseconds
    // since 1970.
    const SystemTime was{std::chrono::milliseconds(1'577'934'245'678)};
    EXPECT_EQ(store.item("a")->lastOpenedAt, was);
    EXPECT_FALSE(store.item("a")->lastOpenedBy);
    EXPECT_FALSE(store.item("b")->lastOpenedAt);

    const SystemTime at{std::chrono::milliseconds(1'234'567'890'123)};
    // One call covers a named reader, an unknown reader and an id without a row. The last must
    // neither fail nor create an item.
    store.markOpenedAll(std::vector<MetadataStore::OpenedMark>{{"a", "tumblerd"}, {"b", std::nullopt}, {"gone", "mpv"}},
                        at);
    EXPECT_EQ(store.item("a")->lastOpenedAt, at);
    EXPECT_EQ(store.item("a")->lastOpenedBy, "tumblerd");
    EXPECT_EQ(store.item("b")->lastOpenedAt, at);
    EXPECT_FALSE(store.item("b")->lastOpenedBy);
    EXPECT_FALSE(store.item("gone"));
    // An opening whose reader is not known leaves no older name behind.
    store.markOpened("a", was);
    EXPECT_EQ(store.item("a")->lastOpenedAt, was);
    EXPECT_FALSE(store.item("a")->lastOpenedBy);
}

TEST_F(MetadataStoreTest, ItemNumberingStartsAt17AndIsRepeatable) {
    MetadataStore store(dbPath());
    EXPECT_EQ(intValue(store, "SELECT next FROM fileIds"), 17);
    const db::Migrator migrator = MetadataStore::migrator();
    // The body is run directly because the migrator would skip a migration already recorded as
    // applied.
    const db::Migrator::Body* numbering = migrator.body("v13-file-ids");
    ASSERT_NE(numbering, nullptr);
    // First with no items, then with one that already has number 40. Running it again must not add
    // a second counter row, restart the counter or renumber the item.
    for (bool withItems : {false, true}) {
        store.pool().write([&](db::WriteTx& tx) {
            if (withItems)
                tx.db.exec("INSERT INTO items (driveId, name, isFolder, size, isEncrypted, pinned, fileId) "
                           "VALUES ('n', 'n', 0, 0, 0, 0, 40)");
            (*numbering)(tx);
        });
        EXPECT_EQ(intValue(store, "SELECT COUNT(*) FROM fileIds"), 1);
        EXPECT_EQ(intValue(store, "SELECT next FROM fileIds"), 17);
    }
    EXPECT_EQ(intValue(store, "SELECT fileId FROM items WHERE driveId = 'n'"), 40);
}

TEST_F(MetadataStoreTest, KeysChecksAndCascades) {
    MetadataStore store(dbPath());
    auto exec = [&](const std::string& sql) { store.pool().write([&](db::WriteTx& tx) { tx.db.exec(sql); }); };
    exec("INSERT INTO account (id, email, rootId, encryptionEnabled) VALUES (1, 'a', 'root', 0)");
    // A second id is refused, and so is a repeated one, so the table can hold one account at most.
    EXPECT_THROW(exec("INSERT INTO account (id, email, rootId, encryptionEnabled) VALUES (2, 'b', 'root', 0)"),
                 db::DatabaseError);
    EXPECT_THROW(exec("INSERT INTO account (id, email, rootId, encryptionEnabled) VALUES (1, 'b', 'root', 0)"),
                 db::DatabaseError);
    // A text primary key refuses NULL, which SQLite alone would accept.
    EXPECT_THROW(exec("INSERT INTO pendingCreates (driveId, at) VALUES (NULL, 0)"), db::DatabaseError);

    // The item x gets a row in each table that refers to items, so that a single delete shows
    // which rows go with it.
    exec("INSERT INTO items (driveId, parentId, name, isFolder, size, isEncrypted, pinned) VALUES "
         "('x', 'root', 'x', 0, 0, 0, 0), ('y', 'root', 'y', 0, 0, 0, 0);"
         "INSERT INTO xattrs VALUES ('x', 'n', X'00');"
         "INSERT INTO pendingDeletes (driveId, at) VALUES ('x', 1);"
         "INSERT INTO listedFolders VALUES ('x', 1);"
         "INSERT INTO pendingMeta (driveId, at) VALUES ('x', 1);"
         "INSERT INTO pendingCreates (driveId, at) VALUES ('x', 1);"
         "INSERT INTO idAlias VALUES ('x', 'real-x');"
         "INSERT INTO localChanges VALUES ('x', 1);"
         "INSERT INTO staleNames VALUES ('d', 'x', 5, '2024-01-01 00:00:00.000', NULL);"
         "INSERT INTO uploads (id, parentId, targetDriveId, name, size, state, \"offset\", attempts, createdAt, encrypt) "
         "VALUES ('u', 'root', 'x', 'x', 0, 'queued', 0, 0, '2024-01-01 00:00:00.000', 0);");
    // A real id can belong to one item only; addAlias() relies on the same rule.
    EXPECT_THROW(exec("INSERT INTO idAlias VALUES ('y', 'real-x')"), db::DatabaseError);
    exec("DELETE FROM items WHERE driveId = 'x'");
    // These rows describe the item itself and go with it through the foreign keys.
    for (const char* table : {"xattrs", "pendingDeletes", "listedFolders", "pendingMeta", "pendingCreates", "idAlias"})
        EXPECT_EQ(intValue(store, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    // These must outlive the item: a recorded change, a former name and an upload are still there
    // after the row has gone.
    for (const char* table : {"localChanges", "staleNames", "uploads"})
        EXPECT_EQ(intValue(store, std::string("SELECT COUNT(*) FROM ") + table), 1) << table;

    exec("INSERT INTO refusedChanges (kind, name, reason, at) VALUES ('delete', 'a', 'r', 0), ('delete', 'b', 'r', 0)");
    // The highest number is deleted on purpose. The next entry still gets 3 and not 2, so numbers
    // are not reused and their order stays the order of arrival.
    exec("DELETE FROM refusedChanges WHERE n = 2");
    exec("INSERT INTO refusedChanges (kind, name, reason, at) VALUES ('delete', 'c', 'r', 0)");
    EXPECT_EQ(intValue(store, "SELECT MAX(n) FROM refusedChanges"), 3);
}

TEST_F(MetadataStoreTest, WriteRollsBackOnAnyException) {
    MetadataStore store(dbPath());
    EXPECT_THROW(store.pool().write([](db::WriteTx& tx) {
        tx.db.exec("INSERT INTO localChanges VALUES ('a', 1)");
        // The exception is not a database error, yet the insert before it must be undone and the
        // same exception must reach the caller.
        throw std::runtime_error("boom");
    }), std::runtime_error);
    EXPECT_EQ(intValue(store, "SELECT COUNT(*) FROM localChanges"), 0);
}

// One start-up case. The SQL literals are pasted into the statement as they stand, so text brings
// its own quotes and NULL has none.
struct WholeDriveCase {
    const char* name;
    const char* trashId;      // SQL literal
    const char* mountRootId;  // SQL literal
    const char* token;        // SQL literal
    // The ids left after opening, sorted and separated by spaces.
    const char* expectedIds;
    // "<null>" means that the token has been cleared.
    const char* expectedToken;
};

// The parameter comes in through WithParamInterface because the fixture already derives from the
// test base class; TestWithParam would add that base a second time.
class WholeDriveTest : public MetadataStoreTest, public ::testing::WithParamInterface<WholeDriveCase> {};

TEST_P(WholeDriveTest, StartupCheckRetiresWholeDriveState) {
    const WholeDriveCase& c = GetParam();
    // All migrations are applied beforehand, so whatever changes afterwards is the work of the
    // check made on opening.
    makeEarlierFile(MetadataStore::migrator().identifiers().size(), [&](db::Connection& db) {
        // Each row tries one reason to stay or go: a folder, an authorized file inside it, a
        // document of Google's own type, an unauthorized file, a file under the trash and a file
        // whose parent is not known.
        db.exec(std::string("INSERT INTO account (id, email, rootId, trashId, changesPageToken, encryptionEnabled, "
                            "mountRootId) VALUES (1, 'me', 'root', ") +
                c.trashId + ", " + c.token + ", 0, " + c.mountRootId + ");" +
                "INSERT INTO items (driveId, parentId, name, isFolder, size, mime, isEncrypted, pinned, appAuthorized) "
                "VALUES ('f', 'root', 'f', 1, 0, 'application/vnd.google-apps.folder', 0, 0, NULL),"
                " ('inside', 'f', 'inside', 0, 1, 'text/plain', 0, 0, 1),"
                " ('doc', 'f', 'doc', 0, 1, 'application/vnd.google-apps.document', 0, 0, 1),"
                " ('unauth', 'root', 'u', 0, 1, 'text/plain', 0, 0, 0),"
                " ('trashed', 'trash', 't', 0, 1, 'text/plain', 0, 0, NULL),"
                " ('outside', 'elsewhere', 'o', 0, 1, 'text/plain', 0, 0, 1);");
    });
    MetadataStore store(dbPath());
    std::string ids = store.pool().read([](db::ReadTx& tx) {
        std::string out;
        auto s = tx.db.prepare("SELECT driveId FROM items ORDER BY driveId");
        while (s->step()) out += (out.empty() ? "" : " ") + s->text(0);
        return out;
    });
    EXPECT_EQ(ids, c.expectedIds);
    EXPECT_EQ(store.account()->changesPageToken.value_or("<null>"), c.expectedToken);
    // The mount root is cleared in the cases that had one, so the check finds nothing to do on the
    // next opening.
    EXPECT_EQ(intValue(store, "SELECT COUNT(*) FROM account WHERE mountRootId IS NOT NULL"), 0);
}

// With a mount root set, doc, unauth and outside are removed. Without a trash id, trashed goes
// too, since its parent then leads nowhere known. Without a mount root the items stay, and only a
// token with the dbx-all: prefix is cleared.
INSTANTIATE_TEST_SUITE_P(Cases, WholeDriveTest, ::testing::Values(
    WholeDriveCase{"wide", "'trash'", "'mount'", "'tok'", "f inside trashed", "tok"},
    WholeDriveCase{"wideWithoutTrash", "NULL", "'mount'", "'tok'", "f inside", "tok"},
    WholeDriveCase{"cursorOnly", "'trash'", "NULL", "'dbx-all:abc'", "doc f inside outside trashed unauth", "<null>"},
    WholeDriveCase{"nothingToRetire", "'trash'", "NULL", "'tok'", "doc f inside outside trashed unauth", "tok"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MetadataStoreTest, MigrationFailingEveryTimeThrowsAfterOneAttemptPerMigration) {
    // The counter lives outside the factory, so it keeps counting however often a new migrator is
    // made.
    int attempts = 0;
    auto factory = [&] {
        db::Migrator m = MetadataStore::migrator();
        m.registerMigration("always-fails", [&](db::WriteTx&) {
            ++attempts;
            throw db::DatabaseError(SQLITE_ERROR, "no");
        });
        return m;
    };
    EXPECT_THROW(MetadataStore(dbPath(), factory), db::DatabaseError);
    // The number of attempts equals the number of migrations, and the failing one counts too,
    // hence the added 1.
    EXPECT_EQ(attempts, static_cast<int>(MetadataStore::migrator().identifiers().size()) + 1);
    // Migrations before the failing one stay applied.
    db::Connection c(dbPath().string(), db::Connection::Mode::readOnly);
    EXPECT_EQ(db::Migrator::appliedIdentifiers(c), MetadataStore::migrator().identifiers());
}

TEST_F(MetadataStoreTest, MigrationFailingOnceSucceedsOnTheNextAttemptWithoutTrace) {
    int attempts = 0;
    auto factory = [&] {
        db::Migrator m = MetadataStore::migrator();
        m.registerMigration("flaky", [&](db::WriteTx& tx) {
            // The table is made before the failure. If the first attempt left it behind, the
            // second CREATE TABLE would fail, so success also proves the rollback.
            tx.db.exec("CREATE TABLE flakyTrace (x INTEGER)");
            if (++attempts == 1) throw db::DatabaseError(SQLITE_BUSY, "busy");
        });
        return m;
    };
    MetadataStore store(dbPath(), factory);
    EXPECT_EQ(attempts, 2);
    // The retried migration is recorded once, not once per attempt.
    EXPECT_EQ(intValue(store, "SELECT COUNT(*) FROM td_migrations WHERE identifier = 'flaky'"), 1);
}

TEST_F(MetadataStoreTest, TwoProcessesOpeningOneNewFileAtOnceBothSucceed) {
    for (int round = 0; round < 5; ++round) {
        // Each round uses a folder that does not exist yet, so both processes compete to create
        // the folder, the file and the schema.
        fs::path file = home() / ("race-" + std::to_string(round)) / "db.sqlite";
        auto opener = [&] {
            MetadataStore s(file);
            // Opening without an error is not enough; each process must also see the full list of
            // migrations applied.
            return s.pool().barrier([](db::Connection& c) {
                return db::Migrator::appliedIdentifiers(c).size() == MetadataStore::migrator().identifiers().size();
            });
        };
        // Separate processes are used because threads would share SQLite's state within one
        // process. A 0 from each child means that it succeeded.
        EXPECT_EQ(testing::runTogetherInChildren({opener, opener}), (std::vector<int>{0, 0})) << "round " << round;
    }
}

}  // namespace
}  // namespace tarvel
