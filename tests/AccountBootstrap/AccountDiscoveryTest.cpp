/*
 * Checks how connecting a cloud finds its folders and key file, decides whether the stored account
 * row still belongs to the same account, and answers an encryption state. The discovery tests
 * drive one path: look up root, trash and key file on a test drive that records its calls, refuse
 * or announce a switch through hooks, save the row, then drop the old key. Fixture tests share the
 * drive, the store and the secret store, so setup calls are cleared from the record before a test
 * compares it. Further tests pin the two account matching rules, the exact error texts, the state
 * decision for each mix of row, key and key file, and paged listing.
 */
#include "CloudAccess/DriveError.h"
#include "Encryption/CryptoError.h"
#include "Platform/Cancelled.h"

#include "AccountTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarvel {
namespace {

using testing::AccountTest;
using testing::bundleFor;
using testing::MemorySecretStore;
using testing::thrownBy;

// The two predicates are not opposites: each is checked on its own, because both may hold for the
// same input.
TEST(AccountMatchingTest, SameAndDifferentAccountRules) {
    const Account row("Ann@Example.com", "root-1", "trash", std::nullopt, std::nullopt, false, std::nullopt, false);
    const Account noEmail("", "root-1", "trash", std::nullopt, std::nullopt, false, std::nullopt, false);
    struct Case {
        const char* what;
        std::optional<Account> row;
        std::string rootId, email;
        bool same, different;
    };
    // A match in either root or e-mail makes the accounts the same, and a mismatch in either makes
    // them different. With root-1 stored, root-1 and another e-mail give true for both. An e-mail
    // missing on either side counts neither way, so the root alone decides: root-2 without an
    // e-mail is different and not the same.
    const Case cases[] = {
        {"same root and e-mail", row, "root-1", "ann@example.com", true, false},
        {"same root, e-mail in other case", row, "root-1", "ANN@EXAMPLE.COM", true, false},
        {"same root, other e-mail", row, "root-1", "bob@example.com", true, true},
        {"same root, no e-mail given", row, "root-1", "", true, false},
        {"same root, row without e-mail", noEmail, "root-1", "bob@example.com", true, false},
        {"other root, same e-mail", row, "root-2", "ann@example.com", true, true},
        {"other root, no e-mail given", row, "root-2", "", false, true},
        {"other root, other e-mail", row, "root-2", "bob@example.com", false, true},
    };
    for (const Case& c : cases) {
        // The row is dereferenced here, so each case must hold one; the case without a row is
        // checked after the loop.
        EXPECT_EQ(AccountBootstrap::isSameAccount(*c.row, c.rootId, c.email), c.same) << c.what;
        EXPECT_EQ(AccountBootstrap::isDifferentAccount(c.row, c.rootId, c.email), c.different) << c.what;
    }
    // With no stored row there is nothing to differ from, so a first connection doesn't count as a
    // switch.
    EXPECT_FALSE(AccountBootstrap::isDifferentAccount(std::nullopt, "root-1", "ann@example.com"));
}

// The first argument of keyBundleMissing says whether the key is still on this computer, the
// second picks the wording for a server reached without a website. The texts are compared whole,
// so any change of wording must be made here too.
TEST(AccountErrorTest, MessagesOfTheMissingKeyFileAndOfADuplicate) {
    using E = AccountError;
    // Shared start of the two .td-meta messages. It ends without a space or full stop because each
    // continuation brings its own.
    const std::string restore =
        "your tarvel drive key (.td-meta) is missing from your tarvel drive folder, so its encrypted files can't be "
        "opened";
    EXPECT_EQ(E::keyBundleMissing(true, false).errorDescription(),
              restore + " elsewhere and new ones wouldn't be encrypted. your key is still on this computer, so don't sign "
                        "out (that would remove it): restore .td-meta from the trash on the website (dropbox: deleted "
                        "files), then reconnect. if it's gone for good, email us (support@tarveldrive.com) before "
                        "signing out: the key on this computer is what still opens those files.");
    EXPECT_EQ(E::keyBundleMissing(false, false).errorDescription(),
              restore + " and new ones wouldn't be encrypted. restore .td-meta from the trash on the website (dropbox: "
                        "deleted files), then reconnect. or start over: sign out and sign in again to set up a new key "
                        "(files encrypted with the old one stay unreadable).");
    // With the second flag set the advice names the "Tarvel Drive Key" file instead of .td-meta
    // and mentions no website trash.
    EXPECT_EQ(E::keyBundleMissing(true, true).errorDescription(),
              "your tarvel drive key is missing from this server, so its encrypted files can't be opened elsewhere and "
              "new ones wouldn't be encrypted. your key is still on this computer, so don't sign out (that would remove "
              "it): put \"Tarvel Drive Key\" back in the folder and reconnect.");
    EXPECT_EQ(E::keyBundleMissing(false, true).errorDescription(),
              "your tarvel drive key is missing from this server, so its encrypted files can't be opened and new ones "
              "wouldn't be encrypted. put \"Tarvel Drive Key\" back in the folder (from a backup, or from a computer that "
              "has it), then reconnect.");
    EXPECT_EQ(E::alreadyConnected("bob@example.com").errorDescription(),
              "bob@example.com is already connected. sign in with a different account.");
    // An empty e-mail is replaced by "that account", so the sentence never starts with a blank.
    EXPECT_EQ(E::alreadyConnected("").errorDescription(),
              "that account is already connected. sign in with a different account.");
    EXPECT_STREQ(E(E::Kind::notBootstrapped).what(), "this drive isn't set up on this computer yet. connect it again.");
    // Equality takes the key flag into account; the later tests that compare a caught error with
    // an expected one depend on this.
    EXPECT_NE(E::keyBundleMissing(true, false), E::keyBundleMissing(false, false));
    // This kind needs an e-mail for its message, so building it from the bare kind is refused.
    EXPECT_THROW(E(E::Kind::alreadyConnected), std::invalid_argument);
}

using DiscoveryTest = AccountTest;

TEST_F(DiscoveryTest, FirstConnectFindsOrCreatesRootTrashAndKeyFileAndIsNotSetUp) {
    testing::fillTables(store());
    // A key left from earlier must neither change the answer nor be removed: without a key file in
    // the drive the state is notSetUp even though 32 bytes are stored.
    keychain->set(std::string(32, 'k'), main.id.masterKeyName());

    EXPECT_EQ(connect(), EncryptionState::notSetUp);
    // Compared before the test makes lookups of its own, since those go through the same drive.
    // The root comes first because the trash is looked up by the root's id.
    EXPECT_EQ(drive().calls(), (std::vector<std::string>{"findOrCreateRoot", "findOrCreateTrash", "findMeta"}));
    const Account a = row();
    const DriveFile root = drive().findOrCreateRoot();
    EXPECT_EQ(a, Account("ann@example.com", root.id, drive().findOrCreateTrash(root.id).id, std::nullopt,
                         std::nullopt, false, std::nullopt, false));
    EXPECT_EQ(rows("items"), 0) << "a first connection starts from an empty tree";
    for (const char* kept : {"uploads", "recentFolders", "refusedChanges", "idPool", "staleNames", "localChanges"})
        EXPECT_GE(rows(kept), 1) << kept;
    EXPECT_EQ(storedKey(), std::string(32, 'k')) << "no secret is deleted on a first connection";

    // The second time the same folders are found, not made again.
    drive().clearCalls();
    EXPECT_EQ(connect(), EncryptionState::notSetUp);
    EXPECT_EQ(row().rootId, a.rootId);
    EXPECT_EQ(row().trashId, a.trashId);
    EXPECT_EQ(drive().listAll(a.rootId).size(), 1u) << "one trash folder in the root";
}

TEST_F(DiscoveryTest, ReconnectingTheSameAccountKeepsRowsTokenAndChoice) {
    connect();
    boot().chooseNoEncryption();
    // Written straight into the database, so these values can survive only if discovery carries
    // them over from the old row.
    exec("UPDATE account SET changesPageToken = 'tok-7', wholeDrive = 'all'");
    testing::fillTables(store());
    drive().clearCalls();

    // The e-mail differs only in case, so the account matches, and the row takes the new spelling.
    // The answer is off, not notSetUp, because the choice of no encryption was kept.
    EXPECT_EQ(connect("ANN@example.com"), EncryptionState::off);
    EXPECT_EQ(drive().calls().front(), "findOrCreateRoot owned") << "a row with wholeDrive asks for owned folders";
    const Account a = row();
    EXPECT_EQ(a.changesPageToken, "tok-7");
    EXPECT_EQ(a.wholeDrive, "all");
    EXPECT_TRUE(a.encryptionChosen);
    EXPECT_EQ(a.email, "ANN@example.com");
    // Unlike a first connection, which empties items, a reconnection leaves rows in every drive
    // table.
    for (const std::string& table : testing::kDriveTables) EXPECT_GE(rows(table), 1) << table;
}

TEST_F(DiscoveryTest, ADifferentAccountClearsItsTablesAndThenItsKey) {
    connect();
    exec("UPDATE account SET changesPageToken = 'tok-7'");
    testing::fillTables(store());
    keychain->set(std::string(32, 'k'), main.id.masterKeyName());
    const Account before = row();
    // The drive folder was made anew in the cloud: same e-mail, new root.
    drive().remove(before.rootId);

    std::optional<Account> seen;
    bool keyAtSave = false;
    std::optional<std::string> rootAtSave;
    AccountBootstrap::DiscoverHooks hooks;
    hooks.beforeSwitching = [&](const Account& stored) { seen = stored; };
    // Samples the key and the row at the moment of the call; after discover returns, the order of
    // saving and key removal could no longer be seen.
    hooks.afterSaving = [&] {
        keyAtSave = storedKey().has_value();
        rootAtSave = row().rootId;
    };
    EXPECT_EQ(boot().discover("ann@example.com", {}, hooks), EncryptionState::notSetUp);

    EXPECT_EQ(seen, before) << "beforeSwitching gets the row as it was";
    EXPECT_TRUE(keyAtSave) << "the old key goes only after the new row is saved";
    EXPECT_NE(rootAtSave, before.rootId) << "afterSaving runs once the new row is saved";
    EXPECT_FALSE(storedKey());
    EXPECT_NE(row().rootId, before.rootId);
    EXPECT_EQ(row().changesPageToken, std::nullopt);
    // A switch clears more than a first connection does: there only items is emptied, here the
    // uploads, recent folders, refused changes and id pool go too.
    for (const char* cleared : {"items", "uploads", "recentFolders", "refusedChanges", "idPool"})
        EXPECT_EQ(rows(cleared), 0) << cleared;
    for (const char* kept : {"staleNames", "localChanges", "fileIds"}) EXPECT_GE(rows(kept), 1) << kept;
}

TEST_F(DiscoveryTest, AFailingSaveLeavesTheOldRowTablesAndKey) {
    connect();
    testing::fillTables(store());
    keychain->set(std::string(32, 'k'), main.id.masterKeyName());
    const Account before = row();
    drive().remove(before.rootId);
    // The lookups still succeed; the abort strikes only when the existing row is updated, so the
    // failure falls exactly in the save.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON account BEGIN SELECT RAISE(ABORT, 'refused'); END");

    int failures = 0;
    AccountBootstrap::DiscoverHooks hooks;
    bool saved = false;
    hooks.ifSaveFails = [&] { ++failures; };
    hooks.afterSaving = [&] { saved = true; };
    // The ifSaveFails hook runs once and the database error still reaches the caller; the hook
    // doesn't swallow it.
    EXPECT_THROW(boot().discover("bob@example.com", {}, hooks), db::DatabaseError);
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(saved);
    EXPECT_EQ(row(), before);
    // An exact count rather than "at least one", so a partly cleared table would fail too.
    EXPECT_EQ(rows("items"), 4);
    EXPECT_EQ(storedKey(), std::string(32, 'k'));
}

TEST_F(DiscoveryTest, AFailingCallbackEndsDiscoveryBeforeAnyWrite) {
    connect();
    const Account before = row();
    // Removing the root gives the next lookup a new root id, which makes this a switch, the case
    // in which beforeSwitching is called.
    drive().remove(before.rootId);
    AccountBootstrap::DiscoverHooks hooks;
    hooks.beforeSwitching = [](const Account&) { throw std::runtime_error("not now"); };
    EXPECT_THROW(boot().discover("ann@example.com", {}, hooks), std::runtime_error);
    EXPECT_EQ(row(), before);
}

TEST_F(DiscoveryTest, RefusesAnAccountAnotherCloudHolds) {
    const std::string root = drive().findOrCreateRoot().id;
    auto other = [](std::string email, std::string rootId) {
        return Account(std::move(email), std::move(rootId), std::nullopt, std::nullopt, std::nullopt, false,
                       std::nullopt, false);
    };
    struct Case {
        const char* what;
        std::string email;
        std::vector<Account> others;
        std::optional<std::string> refusedAs;  // the e-mail in the message, none: accepted
    };
    // A root match or an e-mail match ignoring case refuses the connection, but two empty e-mails
    // don't match each other. The error carries the matching row's e-mail, or the given one if
    // that row has none, as in the last case.
    const Case cases[] = {
        {"no other clouds", "ann@example.com", {}, std::nullopt},
        {"same root, other e-mail", "ann@example.com", {other("x@example.com", "r0"), other("bob@example.com", root)},
         "bob@example.com"},
        {"e-mail in another case", "ann@example.com", {other("ANN@Example.com", "r9")}, "ANN@Example.com"},
        {"no e-mail given: roots only", "", {other("", "r9"), other("", root)}, ""},
        {"no e-mail given, other roots", "", {other("", "r9")}, std::nullopt},
        {"matching row without e-mail", "ann@example.com", {other("", root)}, "ann@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a row, so an accepted case can't turn the next one into a
        // reconnection.
        store().setAccount(std::nullopt);
        if (!c.refusedAs) {
            EXPECT_NO_THROW(boot().discover(c.email, c.others));
            continue;
        }
        EXPECT_EQ(thrownBy<AccountError>([&] { boot().discover(c.email, c.others); }),
                  AccountError::alreadyConnected(*c.refusedAs));
        EXPECT_FALSE(store().account()) << "nothing is written";
    }
}

TEST_F(DiscoveryTest, AMissingKeyFileOfAnEncryptedAccountIsRefused) {
    struct Case {
        CloudProvider provider;
        bool keyHere;
    };
    for (const Case c : {Case{CloudProvider::google, true}, Case{CloudProvider::google, false},
                         Case{CloudProvider::sftp, true}, Case{CloudProvider::sftp, false}}) {
        SCOPED_TRACE(Provider::rawValue(c.provider) + (c.keyHere ? " with key" : " without key"));
        Cloud cloud = openCloud(c.provider);
        const SymmetricKey mk = SymmetricKey::random();
        // The key file must exist before the first discover, so that the row records it; removing
        // it afterwards leaves a row that says encrypted and a drive that has no key file.
        const DriveFile meta = putKeyFile(*cloud.drive, bundleFor(mk));
        cloud.bootstrap->discover("ann@example.com", {});
        if (c.keyHere) keychain->set(std::string(mk.data()), cloud.id.masterKeyName());
        cloud.drive->remove(meta.id);
        const Account before = *cloud.store->account();

        bool saving = false;
        AccountBootstrap::DiscoverHooks hooks;
        hooks.afterSaving = [&] { saving = true; };
        // The error must tell the four cases apart: the key flag decides whether signing out is
        // warned against, the provider decides which file to restore.
        EXPECT_EQ(thrownBy<AccountError>([&] { cloud.bootstrap->discover("ann@example.com", {}, hooks); }),
                  AccountError::keyBundleMissing(c.keyHere, c.provider == CloudProvider::sftp));
        EXPECT_FALSE(saving);
        EXPECT_EQ(*cloud.store->account(), before);
    }
}

TEST_F(DiscoveryTest, ARowThatOnlySaysEncryptedIsRefusedToo) {
    // The flag alone (no key file recorded), with a secret store that cannot be read.
    auto secrets = std::make_shared<MemorySecretStore>();
    useSecrets(secrets);
    connect();
    exec("UPDATE account SET encryptionEnabled = 1");
    // An unreadable secret store counts as "no key here" in this error, so the user gets the
    // missing key file message rather than the store's failure.
    secrets->failReads(main.id.masterKeyName());
    EXPECT_EQ(thrownBy<AccountError>([&] { connect(); }), AccountError::keyBundleMissing(false, false));
}

TEST_F(DiscoveryTest, ADriveWithAKeyFileIsLockedOrUnlocked) {
    const SymmetricKey mk = SymmetricKey::random();
    const DriveFile meta = putKeyFile(drive(), bundleFor(mk));
    drive().clearCalls();

    EXPECT_EQ(connect(), EncryptionState::locked);
    // No read of the key file appears: without a key on this computer the state is locked whatever
    // the file holds.
    EXPECT_EQ(drive().calls(), (std::vector<std::string>{"findOrCreateRoot", "findOrCreateTrash", "findMeta"}));
    EXPECT_EQ(row().metaId, meta.id);
    EXPECT_TRUE(row().encryptionEnabled);
    EXPECT_TRUE(row().encryptionChosen);

    keychain->set(std::string(mk.data()), main.id.masterKeyName());
    drive().clearCalls();
    EXPECT_EQ(connect(), EncryptionState::unlocked);
    EXPECT_EQ(drive().count("findMeta"), 2);
    // The whole file is asked for once, with the last byte's index as the end: a file of 100 bytes
    // is read as 0-99.
    EXPECT_EQ(drive().count("readRange " + meta.id + " 0-" + std::to_string(*meta.size - 1)), 1);
}

TEST_F(DiscoveryTest, StopsWhenCancelledAfterTheLookups) {
    std::stop_source stop;
    // The stop arrives during the last lookup, so it takes a check between the lookups and the
    // save to keep the row from being written.
    drive().onNext("findMeta", [&] { stop.request_stop(); });
    EXPECT_THROW(boot().discover("ann@example.com", {}, {}, stop.get_token()), Cancelled);
    EXPECT_FALSE(store().account());
}

using EncryptionStateTest = AccountTest;

TEST_F(EncryptionStateTest, DecidesFromRowKeyAndKeyFile) {
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().encryptionState(); }),
              AccountError(AccountError::Kind::notBootstrapped));

    connect();
    const SymmetricKey mk = SymmetricKey::random();
    const DriveFile meta = putKeyFile(drive(), bundleFor(mk));
    const std::string rootId = row().rootId;
    const std::string key(mk.data());

    struct Case {
        const char* what;
        std::optional<std::string> metaId;
        bool enabled, chosen;
        std::optional<std::string> secret;
        std::function<void()> drive;  // changes to the key file, undone after the case
        EncryptionState expected;
    };
    // Without a recorded key file only the choice matters, and only when the encryption flag is
    // off: off if chosen, else notSetUp. With one, the flags don't matter: the last case has both
    // false and is still unlocked, because the key opens the file. Whatever prevents that check
    // answers locked, not an error.
    const Case cases[] = {
        {"no key file, undecided", std::nullopt, false, false, key, nullptr, EncryptionState::notSetUp},
        {"no key file, chose none", std::nullopt, false, true, key, nullptr, EncryptionState::off},
        {"flag without key file", std::nullopt, true, true, key, nullptr, EncryptionState::notSetUp},
        {"key file, no key here", meta.id, false, false, std::nullopt, nullptr, EncryptionState::locked},
        {"key of 31 bytes", meta.id, true, true, key.substr(1), nullptr, EncryptionState::locked},
        {"key of 33 bytes", meta.id, true, true, key + "x", nullptr, EncryptionState::locked},
        {"key of another drive", meta.id, true, true, std::string(32, 'z'), nullptr, EncryptionState::locked},
        {"row names another file", std::string("other"), true, true, key, nullptr, EncryptionState::locked},
        {"key file empty", meta.id, true, true, key,
         [&] { drive().setRecord(meta.id, [](DriveFile& f) { f.size = 0; }); }, EncryptionState::locked},
        {"key file without size", meta.id, true, true, key,
         [&] { drive().setRecord(meta.id, [](DriveFile& f) { f.size.reset(); }); }, EncryptionState::locked},
        {"key file unreadable", meta.id, true, true, key,
         [&] { drive().failNext("readRange", std::make_exception_ptr(DriveError::http(500))); },
         EncryptionState::locked},
        {"key opens the key file", meta.id, false, false, key, nullptr, EncryptionState::unlocked},
    };
    const std::optional<int64_t> size = meta.size;
    for (const Case& c : cases) {
        store().setAccount(Account("ann@example.com", rootId, row().trashId, c.metaId, std::nullopt, c.enabled,
                                   std::nullopt, c.chosen));
        if (c.secret)
            keychain->set(*c.secret, main.id.masterKeyName());
        else
            keychain->remove(main.id.masterKeyName());
        // Applied last, just before the call, so that a queued read failure hits the check under
        // test and isn't left for the next case.
        if (c.drive) c.drive();
        EXPECT_EQ(boot().encryptionState(), c.expected) << c.what;
        // masterKey looks at the length alone: the 32 bytes of another drive's key are returned
        // although the state is locked, while 31 or 33 bytes give nothing.
        EXPECT_EQ(boot().masterKey().has_value(), c.secret && c.secret->size() == 32) << c.what;
        drive().setRecord(meta.id, [&](DriveFile& f) { f.size = size; });
    }
}

TEST_F(EncryptionStateTest, AFailingSecretStoreIsAnError) {
    auto secrets = std::make_shared<MemorySecretStore>();
    useSecrets(secrets);
    // Put in place before connecting so that the row records a key file and the state then depends
    // on reading the key.
    putKeyFile(drive(), bundleFor(SymmetricKey::random()));
    connect();
    secrets->failReads(main.id.masterKeyName());
    // Here the store's failure passes through instead of being reported as locked, unlike in
    // discovery of a missing key file.
    EXPECT_THROW(boot().encryptionState(), MemorySecretStore::Failure);
    EXPECT_THROW(boot().masterKey(), MemorySecretStore::Failure);
}

using ListAllTest = AccountTest;

TEST_F(ListAllTest, ReadsEveryPageInOrder) {
    EXPECT_TRUE(drive().listAll("folder").empty());
    EXPECT_EQ(drive().calls(), std::vector<std::string>{"list folder"}) << "one call without a page token";

    for (const char* id : {"e1", "e2", "e3", "e4", "e5"}) drive().put(id, "x", "folder");
    drive().setPageSize(2);
    drive().clearCalls();
    std::vector<std::string> ids;
    for (const DriveFile& f : drive().listAll("folder")) ids.push_back(f.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"e1", "e2", "e3", "e4", "e5"}));
    // Five entries at two a page take three calls; the page token is the number of entries already
    // read, hence 2 and 4.
    EXPECT_EQ(drive().calls(), (std::vector<std::string>{"list folder", "list folder 2", "list folder 4"}));

    // Fails the second page only: the listing must throw rather than return e1 and e2 as if they
    // were everything.
    drive().failNext("list folder 2", std::make_exception_ptr(DriveError(DriveError::Kind::notFound)));
    EXPECT_THROW(drive().listAll("folder"), DriveError);
}

}  // namespace
}  // namespace tarvel
