#include "CloudAccess/DriveError.h"
#include "Store/StoreDate.h"

#include "AccountTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::AccountTest;
using testing::bundleFor;
using testing::MemoryDrive;
using testing::MemorySecretStore;
using testing::testItem;
using testing::thrownBy;

// A secret store whose deletions fail a given number of times first.
class FlakySecrets final : public SecretStore {
public:
    explicit FlakySecrets(int failures) : failures_(failures) {}
    std::optional<std::string> get(const std::string& name) const override { return inner_.get(name); }
    void set(const std::string& bytes, const std::string& name) const override { inner_.set(bytes, name); }
    void remove(const std::string& name) const override {
        // Counts the attempt before it can fail, so refused removals are included. With failures
        // at 1, the first call throws and leaves 0, and the second finds 0 and removes the key.
        ++removes;
        if (failures_-- > 0) throw MemorySecretStore::Failure();
        inner_.remove(name);
    }
    mutable std::atomic<int> removes{0};

private:
    // Mutable because the interface declares remove as const, yet each call has to use up one
    // failure.
    mutable std::atomic<int> failures_;
    MemorySecretStore inner_;
};

// Reads the raw bytes, so that text left over in unused parts of the database file is seen too. A
// file that cannot be opened gives an empty string.
std::string fileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ForgetTest : public AccountTest {
protected:
    // A connected, unlocked drive whose store holds rows in every table.
    void setUpFilled() {
        const SymmetricKey mk = SymmetricKey::random();
        // The key file and the keyring hold the same master key before connecting, so the drive
        // comes up unlocked without a passphrase.
        putKeyFile(drive(), bundleFor(mk));
        keychain->set(std::string(mk.data()), main.id.masterKeyName());
        ASSERT_EQ(connect(), EncryptionState::unlocked);
        testing::fillTables(store());
        // An unusual name, so that finding it in the database file can only mean that this row
        // left traces.
        store().upsert({testItem("zq-private-name-7", "f1", false)}, true);
        drive().clearCalls();
    }
};

TEST_F(ForgetTest, ErasesTheKeyAndTheAccountsRowsAndNothingInTheCloud) {
    setUpFilled();
    // Some SQLite builds switch secure delete on by default; forgetting must not rely
    // on that.
    store().pool().barrier([](db::Connection& c) { c.exec("PRAGMA secure_delete = OFF"); });
    boot().forget();

    EXPECT_FALSE(storedKey());
    EXPECT_TRUE(drive().calls().empty());
    for (const std::string& table : testing::kDriveTables) {
        // Rows hanging on items go with them by the schema's cascade; the item number
        // counter is no row of the account's and stays.
        EXPECT_EQ(rows(table), table == "fileIds" ? 1 : 0) << table;
    }
    // With the account row gone there is no state to report, so asking is an error and not simply
    // locked.
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().encryptionState(); }),
              AccountError(AccountError::Kind::notBootstrapped));

    // Secure delete and the truncated log leave nothing of the rows in the files.
    const std::filesystem::path db = Paths(home()).dbURL(main.id);
    EXPECT_EQ(fileBytes(db).find("zq-private-name-7"), std::string::npos);
    const std::filesystem::path wal = db.string() + "-wal";
    // The log may be gone altogether. If it is there it must be empty, since it could otherwise
    // still hold pages with the erased rows.
    if (std::filesystem::exists(wal)) {
        EXPECT_EQ(std::filesystem::file_size(wal), 0u);
    }

    // The drive keeps its key file, so the account comes back locked.
    EXPECT_EQ(connect(), EncryptionState::locked);
}

TEST_F(ForgetTest, AKeyThatWillNotGoIsTriedAgainThenReported) {
    auto flaky = std::make_shared<FlakySecrets>(1);
    useSecrets(flaky);
    flaky->set("k", main.id.masterKeyName());
    connect();
    boot().forget();
    // One refusal and one success: forget makes a second attempt by itself, and the caller sees no
    // error.
    EXPECT_EQ(flaky->removes, 2);
    EXPECT_FALSE(flaky->get(main.id.masterKeyName()));

    // Two failures use up both attempts. The account has to be connected again first, because the
    // forget above erased it.
    auto stuck = std::make_shared<FlakySecrets>(2);
    useSecrets(stuck);
    stuck->set("k", main.id.masterKeyName());
    connect();
    testing::fillTables(store());
    // The error reaches the caller, but only after the rows are erased, so a stubborn key does not
    // keep the account's data in the store.
    EXPECT_THROW(boot().forget(), MemorySecretStore::Failure);
    EXPECT_EQ(stuck->removes, 2);
    EXPECT_EQ(rows("items"), 0) << "the rows go all the same";
    EXPECT_EQ(rows("account"), 0);
}

// An ISO 8601 time of the given age before `now`, with or without milliseconds.
std::string isoBefore(SystemTime now, std::chrono::seconds age, bool fraction = false) {
    // Works in whole seconds. The fraction is merely added to the text, so such a time lies a
    // quarter of a second later than the age says: an age of 10 s gives a time 9.75 s before now.
    const std::time_t t = std::chrono::system_clock::to_time_t(now - age);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(text) + (fraction ? ".250Z" : "Z");
}

// 30 days of 86,400 seconds.
constexpr std::chrono::seconds kRetention{2'592'000};

class PurgeTest : public AccountTest {
protected:
    // Connects `c` and returns its trash folder's id.
    static std::string connectTo(Cloud& c) {
        c.bootstrap->discover("ann@example.com", {});
        return *c.store->account()->trashId;
    }
    // An entry of the trash folder in the drive and, with its child, in the store.
    static void putEntry(Cloud& c, const std::string& id, const std::string& trash,
                         const std::optional<std::string>& deletedAt, bool withProperties = true) {
        c.drive->put(id, "x", trash);
        if (withProperties) {
            c.drive->setRecord(id, [&](DriveFile& f) {
                // The other property is set in any case, so an entry without a date still has a
                // property map. That keeps "no mark" apart from "no properties at all".
                f.appProperties = std::map<std::string, std::string>{{"kept", "1"}};
                if (deletedAt) (*f.appProperties)["tdDeletedAt"] = *deletedAt;
            });
        }
        // The child exists only in the store, which lets a test see whether the rows beneath a
        // purged entry go with it.
        c.store->upsert({testItem(id, trash, true), testItem(id + "-child", id, false)}, true);
    }
    static bool inStore(Cloud& c, const std::string& id) { return c.store->item(id).has_value(); }

    // A fixed time on a whole second, handed to purgeTrash, so the ages come out exact and do not
    // depend on when the test runs.
    const SystemTime now = SystemTime(std::chrono::seconds(1'800'000'000));
};

TEST_F(PurgeTest, NothingToDoWithoutAnAccountOrTrashFolder) {
    // Nothing is connected yet, so there is no account row to take a trash folder from.
    EXPECT_EQ(boot().purgeTrash(now), 0);
    connect();
    exec("UPDATE account SET trashId = NULL");
    drive().clearCalls();
    EXPECT_EQ(boot().purgeTrash(now), 0);
    EXPECT_TRUE(drive().calls().empty());
}

TEST_F(PurgeTest, HandsOverEntriesOlderThanThirtyDays) {
    const std::string trash = connectTo(main);
    struct Case {
        const char* id;
        std::optional<std::string> deletedAt;
        bool withProperties;
        bool purged;
    };
    // The limit is strict: 2,592,000 seconds is kept and 2,592,001 is purged. An entry whose date
    // is missing or cannot be read is kept, since its age is unknown.
    const Case cases[] = {
        {"exactly-30-days", isoBefore(now, kRetention), true, false},
        {"a-second-older", isoBefore(now, kRetention + 1s), true, true},
        {"with-fraction", isoBefore(now, kRetention + 1s, true), true, true},
        {"young", isoBefore(now, 24h), true, false},
        {"unparsable", std::string("last tuesday"), true, false},
        {"no-mark", std::nullopt, true, false},
        {"no-properties", std::nullopt, false, false},
    };
    for (const Case& c : cases) putEntry(main, c.id, trash, c.deletedAt, c.withProperties);
    drive().clearCalls();

    EXPECT_EQ(boot().purgeTrash(now), 2);
    for (const Case& c : cases) {
        EXPECT_EQ(drive().count(std::string("remove ") + c.id), c.purged ? 1 : 0) << c.id;
        EXPECT_EQ(inStore(main, c.id), !c.purged) << c.id;
        EXPECT_EQ(inStore(main, c.id + std::string("-child")), !c.purged) << c.id;
    }
}

TEST_F(PurgeTest, GoesOnPastAnEntryTheCloudRefuses) {
    const std::string trash = connectTo(main);
    for (const char* id : {"old-1", "old-2", "old-3"}) putEntry(main, id, trash, isoBefore(now, kRetention + 1h));
    drive().failNext("remove old-2", std::make_exception_ptr(DriveError::http(500)));

    // Two of three: the refused entry is not counted, does not stop the one after it, and keeps
    // its row so that store and drive still agree.
    EXPECT_EQ(boot().purgeTrash(now), 2);
    EXPECT_FALSE(inStore(main, "old-1"));
    EXPECT_TRUE(inStore(main, "old-2"));
    EXPECT_NO_THROW(drive().content("old-2")) << "the refused entry stays in the drive for the next run";
    EXPECT_FALSE(inStore(main, "old-3"));
}

TEST_F(PurgeTest, DropboxDropsStoreRowsTrashedOverADayAgoFirst) {
    Cloud box = openCloud(CloudProvider::dropbox);
    const std::string trash = connectTo(box);
    Item old = testItem("gone-long-ago", trash, false);
    // This age comes from the store row, not from a property in the drive; 25 and 23 hours lie on
    // either side of the one-day limit.
    old.trashedAt = now - 25h;
    Item recent = testItem("gone-today", trash, false);
    recent.trashedAt = now - 23h;
    box.store->upsert({old, recent}, true);
    box.drive->failNext("list " + trash, std::make_exception_ptr(DriveError(DriveError::Kind::signedOut)));

    // The listing fails, yet the older row is gone, so the store must be cleared before the drive
    // is asked. Unlike a single refused removal, a failed listing ends the purge and reaches the
    // caller.
    EXPECT_THROW(box.bootstrap->purgeTrash(now), DriveError);
    EXPECT_FALSE(inStore(box, "gone-long-ago"));
    EXPECT_TRUE(inStore(box, "gone-today"));
}

TEST_F(PurgeTest, SftpForgetsTrashRowsTheServerNoLongerLists) {
    Cloud server = openCloud(CloudProvider::sftp);
    const std::string trash = connectTo(server);
    // These rows are put in the store alone, so the server's listing of the trash folder will not
    // hold them.
    server.store->upsert({testItem("was-there", trash, false), testItem("was-there-too", trash, true)}, true);
    const std::string root = server.store->account()->rootId;

    // An empty listing from a server that cannot be reached changes nothing.
    server.drive->failNext("findOrCreateRoot", std::make_exception_ptr(std::runtime_error("unreachable")));
    EXPECT_THROW(server.bootstrap->purgeTrash(now), std::runtime_error);
    EXPECT_TRUE(inStore(server, "was-there"));

    // Reachable: rows the listing does not hold go, but not one that arrived meanwhile.
    server.drive->onNext("list " + trash, [&] { server.store->upsert({testItem("arrived", trash, false)}, true); });
    server.drive->clearCalls();
    // Rows dropped because the server no longer lists them are not counted; the result covers only
    // entries purged by age.
    EXPECT_EQ(server.bootstrap->purgeTrash(now), 0);
    EXPECT_EQ(server.drive->count("findOrCreateRoot"), 1);
    EXPECT_FALSE(inStore(server, "was-there"));
    EXPECT_FALSE(inStore(server, "was-there-too"));
    // It was added during the listing and so is missing from it. It survives only if the rows to
    // drop are picked from those known before the listing began.
    EXPECT_TRUE(inStore(server, "arrived"));
    // Looking up the root to see whether the server answers must leave the account's recorded root
    // as it was.
    EXPECT_EQ(server.store->account()->rootId, root);
}

}  // namespace
}  // namespace tarvel
