/*
 * Checks the store's record types by themselves and then against a real database file. The plain
 * tests cover date text, item modes and links, the table of upload states and the signed form of
 * item ids. The StoreRecordsTest fixture opens a store in a temporary home; its tests insert a
 * value in a write transaction, read the raw row back through the type's fromRow, or through the
 * store's account call, and compare whole values.
 */
#include "Store/Account.h"
#include "Store/Item.h"
#include "Store/MetadataStore.h"
#include "Store/PendingRows.h"
#include "Store/RowCodec.h"
#include "Store/StaleName.h"
#include "Store/StoreDate.h"
#include "Store/StoreError.h"
#include "Store/Upload.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tarvel {
namespace {
using namespace std::chrono;

SystemTime at(int64_t ms) { return SystemTime(milliseconds(ms)); }

TEST(StoreDateTest, FormatsAndParsesMilliseconds) {
    EXPECT_EQ(StoreDate::format(at(0)), "1970-01-01 00:00:00.000");
    EXPECT_EQ(StoreDate::format(at(1'700'000'000'123)), "2023-11-14 22:13:20.123");
    // Below a millisecond is cut, so the value read back differs from the one written.
    SystemTime fine = at(1'700'000'000'123) + microseconds(456);
    // The written time ends in 123.456 ms and comes back as 123 ms.
    EXPECT_EQ(StoreDate::parse(StoreDate::format(fine)), at(1'700'000'000'123));
    EXPECT_NE(StoreDate::parse(StoreDate::format(fine)), fine);
    // The fraction may be missing when parsing, but a dot with no digits after it is refused
    // below, as are a date without a time and month 13.
    EXPECT_EQ(StoreDate::parse("2023-11-14 22:13:20"), at(1'700'000'000'000));
    for (const char* bad : {"", "2023-11-14", "2023-13-01 00:00:00.000", "2023-11-14 22:13:20.", "yesterday"})
        EXPECT_FALSE(StoreDate::parse(bad).has_value()) << bad;
}

// Times a damaged or hostile database can hold, beyond the 64-bit nanosecond range:
// clamped to its ends, never wrapped around.
TEST(StoreDateTest, ClampsTimesOutsideTheRange) {
    // Both ends are rounded inwards, down at the top and up at the bottom, because the text holds
    // whole milliseconds and rounding the other way would leave the range.
    const SystemTime latest = floor<milliseconds>(SystemTime::max());
    const SystemTime earliest = ceil<milliseconds>(SystemTime::min());
    // The cases sit right at the edges. 23:47:16.854 is the last millisecond that fits and stays
    // exact, while 23:47:17.000 is clamped. At the other end 00:12:43.146 is the first that fits,
    // so .145 is clamped to it.
    struct Case {
        const char* text;
        SystemTime expected;
    } cases[] = {
        {"9999-12-31 23:59:59.999", latest},
        {"2262-04-11 23:47:17.000", latest},
        {"2262-04-11 23:47:16.854", at(9'223'372'036'854)},
        {"0000-01-01 00:00:00.000", earliest},
        {"1677-09-21 00:12:43.145", earliest},
        {"1677-09-21 00:12:44.000", at(-9'223'372'036'000)},
    };
    for (const Case& c : cases) EXPECT_EQ(StoreDate::parse(c.text), c.expected) << c.text;
    EXPECT_EQ(StoreDate::parse(StoreDate::format(SystemTime::max())), latest);
    EXPECT_EQ(StoreDate::parse(StoreDate::format(SystemTime::min())), earliest);

    const double inf = std::numeric_limits<double>::infinity();
    // Seconds are clamped to the exact ends of the range, not to the whole milliseconds that parse
    // gives. 9'223'372'036.9 is just past the top, which lies near 9'223'372'036.855.
    EXPECT_EQ(StoreDate::fromSeconds(1e300), SystemTime::max());
    EXPECT_EQ(StoreDate::fromSeconds(inf), SystemTime::max());
    EXPECT_EQ(StoreDate::fromSeconds(9'223'372'036.9), SystemTime::max());
    EXPECT_EQ(StoreDate::fromSeconds(-1e300), SystemTime::min());
    EXPECT_EQ(StoreDate::fromSeconds(-inf), SystemTime::min());
    // NaN compares false with both ends, so a range check alone would let it through; it becomes
    // the epoch.
    EXPECT_EQ(StoreDate::fromSeconds(std::nan("")), SystemTime());
    // One half has an exact binary form, so comparing for equality is fair here.
    EXPECT_EQ(StoreDate::fromSeconds(1'700'000'000.5), at(1'700'000'000'500));
}

TEST(ItemTest, ModesLinksAndFolding) {
    Item folder("f", "root", "Café", std::nullopt, true, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                false, false, std::nullopt, std::nullopt);
    // The constructor derives the folded name from the name; it is not passed in.
    EXPECT_EQ(folder.folded, "café");
    // 493 is octal 0755 and 420 is 0644: the modes shown for a folder and a file that have none
    // stored. A stored mode wins, as 384, octal 0600, does below.
    EXPECT_EQ(folder.shownMode(), 493);
    Item file = folder;
    file.isFolder = false;
    EXPECT_EQ(file.shownMode(), 420);
    file.mode = 384;
    EXPECT_EQ(file.shownMode(), 384);
    EXPECT_FALSE(file.isLink());
    // The link type is compared with its case, so the upper-case spelling does not make a link.
    file.mime = "INODE/SYMLINK";
    EXPECT_FALSE(file.isLink());
    file.mime = "inode/symlink";
    EXPECT_TRUE(file.isLink());
}

TEST(UploadStateTest, TransitionTable) {
    using S = UploadState;
    // The order must match the rows and columns of the table below, since one index is used for
    // both.
    const S all[] = {S::queued, S::uploading, S::committing, S::done, S::failed, S::paused};
    // Rows are the current state, columns the state asked for.
    const bool allowed[6][6] = {
        {false, true, false, false, true, true},   // queued
        {false, false, true, false, true, true},   // uploading
        {false, false, false, true, true, true},   // committing
        {false, false, false, false, false, false},  // done
        {true, false, false, false, true, true},   // failed
        {true, false, false, false, true, true},   // paused
    };
    for (int from = 0; from < 6; ++from)
        for (int to = 0; to < 6; ++to)
            EXPECT_EQ(canTransition(all[from], all[to]), allowed[from][to]) << rawValue(all[from]) << " -> " << rawValue(all[to]);
    EXPECT_EQ(uploadStateFromRaw("committing"), S::committing);
    // Raw names are matched with their case; an unknown one gives no value rather than a default
    // state.
    EXPECT_FALSE(uploadStateFromRaw("Queued").has_value());
    EXPECT_EQ(pauseReasonFromRaw("dailyCap"), PauseReason::dailyCap);
    // Errors are equal when both their kind and their details are equal, which lets other tests
    // compare a caught error as a whole.
    EXPECT_EQ(StoreError::invalidTransition(S::done, S::queued), StoreError::invalidTransition(S::done, S::queued));
    EXPECT_FALSE(StoreError::notFound("a") == StoreError::notFound("b"));
}

TEST(StaleNameTest, TopBitSurvivesTheSignedColumn) {
    // SQLite integers are signed 64-bit values, so an id with the top bit set is stored as a
    // negative number and must come back with the same bits.
    uint64_t id = 0x8000'0000'0000'0042ull;
    EXPECT_LT(StaleName::storedId(id), 0);
    EXPECT_EQ(StaleName::itemIdFromStored(StaleName::storedId(id)), id);
}

class StoreRecordsTest : public testing::TempHome {
protected:
    void SetUp() override {
        // The base class goes first, because the path of the database is built from home().
        TempHome::SetUp();
        store = std::make_unique<MetadataStore>(home() / "db.sqlite");
    }
    std::unique_ptr<MetadataStore> store;
};

TEST_F(StoreRecordsTest, ItemRoundTripsEveryField) {
    // The optional fields are filled too, and several times have odd milliseconds, such as
    // 1'000'123, so that a column cut to whole seconds would show up.
    Item item("id1", "parent", "Naïve.txt", "sealed", false, 1234, "text/plain", "abc", 7, at(1'000'123), true, true,
              at(2'000'000), at(3'000'000));
    item.shownAs = "Naïve 2.txt";
    item.tampered = true;
    item.linkTarget = "/~/x";
    item.linkReal = true;
    item.linkForeign = true;
    item.quarantine = "q";
    item.mode = 0600;
    item.fileId = 99;
    item.localModified = at(4'000'001);
    item.accessedAt = at(5'000'002);
    item.lastOpenedBy = "totem-video-thu";
    store->pool().write([&](db::WriteTx& tx) { item.insert(tx.db); });
    // Inserting the same item again must throw: insert does not replace an existing row.
    EXPECT_THROW(store->pool().write([&](db::WriteTx& tx) { item.insert(tx.db); }), db::DatabaseError);
    // Reads the raw row instead of asking the store, so what is tested is fromRow. The step has to
    // come first, as it moves the statement onto the row.
    auto read = [&] {
        return store->pool().read([](db::ReadTx& tx) {
            auto s = tx.db.prepare("SELECT * FROM items WHERE driveId = 'id1'");
            s->step();
            return Item::fromRow(*s);
        });
    };
    EXPECT_EQ(read(), item);
    item.name = "other";
    // A cleared optional must reach the column as NULL; an update that skipped empty fields would
    // leave the old mode behind.
    item.mode.reset();
    store->pool().write([&](db::WriteTx& tx) { item.update(tx.db); });
    EXPECT_EQ(read(), item);
}

TEST_F(StoreRecordsTest, UploadDefaultsRoundTripAndUnknownStateFails) {
    Upload u("/tmp/x", "parent", std::nullopt, "x.bin", 10, std::nullopt, std::nullopt, false, "u1", at(5'000'000));
    EXPECT_EQ(u.state, UploadState::queued);
    EXPECT_EQ(u.offset, 0);
    EXPECT_FALSE(u.pausedReason.has_value());
    // The row keeps a pause reason and a session even in the queued state: insert stores the
    // fields as they are.
    u.pausedReason = PauseReason::metered;
    u.sessionURL = "https://upload.example/session";
    store->pool().write([&](db::WriteTx& tx) { u.insert(tx.db); });
    auto read = [&] {
        return store->pool().read([](db::ReadTx& tx) {
            auto s = tx.db.prepare("SELECT * FROM uploads WHERE id = 'u1'");
            s->step();
            return Upload::fromRow(*s);
        });
    };
    EXPECT_EQ(read(), u);
    // Raw SQL is used because UploadState has no such value. Reading the row must then fail
    // instead of picking some known state.
    store->pool().write([](db::WriteTx& tx) { tx.db.exec("UPDATE uploads SET state = 'sleeping'"); });
    EXPECT_THROW(read(), db::DatabaseError);
}

TEST_F(StoreRecordsTest, AccountAndPendingRowsRoundTrip) {
    Account a("me@example.com", "root", "trash", std::nullopt, "token", true, std::nullopt, false);
    // The id is not an argument of the constructor; an account gets 1 by itself.
    EXPECT_EQ(a.id, 1);
    EXPECT_EQ(a, Account("me@example.com", "root", "trash", std::nullopt, "token", true, std::nullopt, false));
    store->pool().write([&](db::WriteTx& tx) { a.insert(tx.db); });
    EXPECT_EQ(store->account(), a);

    Item item("x", "root", "x", std::nullopt, false, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
              false, std::nullopt, std::nullopt);
    // Fractions such as 12.5 and 99.25 have exact binary forms, so they can be compared for
    // equality after passing through the database.
    PendingDelete del{"x", 12.5, 3, "md5", true, 2, 99.25};
    PendingMeta meta{"x", 0600, "q", 1.5, 4, 2.5, 1, std::nullopt};
    store->pool().write([&](db::WriteTx& tx) {
        // The item goes in before the two rows that name it by its id.
        item.insert(tx.db);
        del.columns().insert(tx.db, PendingDelete::databaseTableName);
        meta.columns().insert(tx.db, PendingMeta::databaseTableName);
    });
    store->pool().read([&](db::ReadTx& tx) {
        auto s = tx.db.prepare("SELECT * FROM pendingDeletes");
        // ASSERT_TRUE leaves just this lambda, which therefore has to return void, and keeps
        // fromRow from reading a row that is not there.
        ASSERT_TRUE(s->step());
        EXPECT_EQ(PendingDelete::fromRow(*s), del);
        auto m = tx.db.prepare("SELECT * FROM pendingMeta");
        ASSERT_TRUE(m->step());
        EXPECT_EQ(PendingMeta::fromRow(*m), meta);
    });
}

}  // namespace
}  // namespace tarvel
