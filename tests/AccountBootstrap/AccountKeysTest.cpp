/*
 * Exercises an account's master key from creation through commit, unlock, sharing with a second
 * cloud and changes of passphrase or recovery words. The cases run against an in-memory drive, a
 * store on disk and the keyring, and compare three places after each step: the key file on the
 * drive, the stored secret and the account row. One prepared key set is shared by the suite, so a
 * case starts by connecting the main cloud and then either commits that set (unlocked) or finds
 * its key file already on the drive (locked). Removing the keyring item stands for moving to
 * another machine, because the key file and the row stay behind.
 */
#include "CloudAccess/DriveError.h"
#include "Encryption/CryptoError.h"
#include "Encryption/TDNames.h"
#include "Platform/Strings.h"

#include "AccountTestSupport.h"
#include "Encryption/CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace tarvel {
namespace {

using testing::AccountTest;
using testing::bundleFor;
using testing::MemoryDrive;
using testing::MemorySecretStore;
using testing::thrownBy;
using K = AccountError::Kind;

// The suite's key set is derived from this text, so a case that unlocks with it gets `keys->mk`
// back as long as the bundle's passphrase part is unchanged.
constexpr const char* kPassphrase = "correct horse battery staple";

// The lambda takes unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Every passphrase derivation costs a 64 MiB argon2id run, slow under the sanitizers:
// one key set is made for the whole suite, and only the cases about passphrases
// derive again.
class AccountKeysTest : public AccountTest {
protected:
    // Cases compare drives and secrets with `*keys` after committing it, so no case may change the
    // shared set.
    static void SetUpTestSuite() { keys = new PendingKeys(AccountBootstrap::prepareKeys(kPassphrase)); }
    static void TearDownTestSuite() {
        delete keys;
        keys = nullptr;
    }

    static std::string phrase() { return std::string(keys->recoveryPhrase.view()); }

    // Connects the main cloud and commits the suite's keys: unlocked.
    void setUpEncrypted() {
        // The row has to exist first: commit without it throws notBootstrapped.
        connect();
        boot().commit(*keys);
    }
    // The main drive holds the suite's key file, made on another machine: locked.
    void setUpLocked() {
        // The file must be in place before connect looks at the drive. The cloud's slot is fresh,
        // so no key is stored for it and the result is locked.
        putKeyFile(drive(), keys->bundle);
        // A failed ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_EQ(connect(), EncryptionState::locked);
    }
    // Whether `words` open the key file of `d` to the suite's master key.
    static bool phraseOpens(MemoryDrive& d, std::string_view words) {
        try {
            // Only a CryptoError counts as words that do not fit. A drive without a key file makes
            // keyFile throw a runtime_error, which passes through and fails the test.
            return keyFile(d).unlock(RecoveryPhrase{words}) == keys->mk;
        } catch (const CryptoError&) {
            return false;
        }
    }
    // Puts the suite's key file back as it was made.
    void restoreKeyFile() {
        // Passing the row's metaId overwrites that file instead of adding a second one, so the row
        // must already name a key file.
        drive().upload(nlohmann::json(keys->bundle).dump(), DriveMetadata{}, "application/json", row().metaId);
    }

    static PendingKeys* keys;
};
PendingKeys* AccountKeysTest::keys = nullptr;

TEST_F(AccountKeysTest, PreparedKeysOpenTheirBundle) {
    EXPECT_TRUE(keys->bundle.opens(keys->mk));
    EXPECT_EQ(keys->bundle.unlock(RecoveryPhrase{phrase()}), keys->mk);
    EXPECT_EQ(splitNonEmpty(phrase(), ' ').size(), 24u);
}

TEST_F(AccountKeysTest, CommitWritesOneKeyFileThenTheSecretThenTheRow) {
    // No row exists yet. The refusal has to come before the drive is asked anything, which the
    // empty call list shows.
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().commit(*keys); }), AccountError(K::notBootstrapped));
    EXPECT_TRUE(drive().calls().empty());

    connect();
    const Account before = row();
    // The other process moves the change feed on while the key file uploads.
    MetadataStore otherProcess(Paths(home()).dbURL(main.id));
    // The hook runs in the middle of commit. If commit wrote back a whole row it had read before
    // the upload, 'tok-9' would be lost; the comparison with `expected` below catches that.
    drive().onNext("upload", [&] {
        otherProcess.pool().write([](db::WriteTx& tx) { tx.db.exec("UPDATE account SET changesPageToken = 'tok-9'"); });
    });
    boot().commit(*keys);

    const std::vector<DriveFile> inRoot = drive().listAll(before.rootId);
    ASSERT_EQ(inRoot.size(), 2u) << "the trash folder and the key file";
    // The listing's order is not relied on: with two entries, whichever is not first must be the
    // other.
    const DriveFile& file = inRoot[0].name == ".td-meta" ? inRoot[0] : inRoot[1];
    EXPECT_EQ(file.name, ".td-meta");
    EXPECT_EQ(file.mimeType, "application/json");
    EXPECT_EQ(file.appProperties, (std::map<std::string, std::string>{{"tdMeta", "1"}}));
    const std::string& content = drive().content(file.id);
    EXPECT_EQ(content, nlohmann::json(keys->bundle).dump());
    // rfind with position 0 can match only at the start, so this is a prefix test. It pins the
    // exact text: keys in alphabetical order, no spaces, and the memory cost in bytes (64 * 1024 *
    // 1024 = 67108864).
    EXPECT_EQ(content.rfind(R"({"kdf":{"alg":"argon2id13","mem":67108864,"ops":3,"salt":")", 0), 0u);
    EXPECT_LT(content.find("\"mkByPass\""), content.find("\"reqPub\""));
    EXPECT_EQ(nlohmann::json::parse(content).get<KeyBundle>(), keys->bundle);

    // The item name is spelled out here, so a change to the naming scheme, which would lose track
    // of keys already stored, fails this line.
    EXPECT_EQ(keychain->get("crypto.masterKey." + main.id.key()), std::string(keys->mk.data()));
    Account expected = before;
    expected.metaId = file.id;
    expected.encryptionEnabled = expected.encryptionChosen = true;
    expected.changesPageToken = "tok-9";
    EXPECT_EQ(row(), expected) << "only the encryption fields change";
    EXPECT_EQ(boot().encryptionState(), EncryptionState::unlocked);

    drive().clearCalls();
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().commit(*keys); }), AccountError(K::alreadyEncrypted));
    EXPECT_TRUE(drive().calls().empty()) << "a row with a key file refuses without asking the cloud";

    // A key file the row does not know of.
    exec("UPDATE account SET metaId = NULL");
    // With metaId gone the row cannot name the file, yet commit still has to refuse, since a
    // second key file would compete with the one on the drive.
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().commit(*keys); }), AccountError(K::alreadyEncrypted));
    // Counted since clearCalls above, so this covers both refused commits.
    EXPECT_EQ(drive().count("upload"), 0);
}

TEST_F(AccountKeysTest, ACommitThatFailsHalfWayKeepsWhatItDid) {
    auto secrets = std::make_shared<MemorySecretStore>();
    // Only the bootstrap is rebuilt; drive and store stay the same, so what is checked through
    // row() and drive() is what this bootstrap writes.
    useSecrets(secrets);
    connect();
    const Account before = row();

    // Failure at the first step: no key file is left, so the next commit is free to start over.
    drive().failNext("upload", std::make_exception_ptr(DriveError::http(500)));
    EXPECT_THROW(boot().commit(*keys), DriveError);
    EXPECT_FALSE(drive().findMeta(before.rootId));

    // Failure at the second step: the upload has gone through, but neither secret nor row is
    // written. This is what fixes the order of key file, secret, row.
    secrets->failWrites(main.id.masterKeyName());
    EXPECT_THROW(boot().commit(*keys), MemorySecretStore::Failure);
    EXPECT_TRUE(drive().findMeta(before.rootId)) << "the key file stays";
    EXPECT_EQ(row(), before);
    EXPECT_TRUE(secrets->items().empty());
    secrets->failWrites(main.id.masterKeyName(), false);
    // Secrets can be written again and the row is still as before, so it is the key file left on
    // the drive that stops a second commit. The way on from here is to unlock.
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().commit(*keys); }), AccountError(K::alreadyEncrypted));
}

TEST_F(AccountKeysTest, ChoosingNoEncryptionOnlyMarksTheRow) {
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().chooseNoEncryption(); }), AccountError(K::notBootstrapped));
    connect();
    // Sets by hand what the choice must clear (encryptionEnabled) and what it must leave alone
    // (metaId and the page token).
    exec("UPDATE account SET metaId = 'meta-1', encryptionEnabled = 1, changesPageToken = 'tok'");
    drive().clearCalls();
    boot().chooseNoEncryption();
    const Account a = row();
    EXPECT_FALSE(a.encryptionEnabled);
    EXPECT_TRUE(a.encryptionChosen);
    EXPECT_EQ(a.metaId, "meta-1");
    EXPECT_EQ(a.changesPageToken, "tok");
    EXPECT_TRUE(drive().calls().empty());
    EXPECT_FALSE(storedKey());
}

TEST_F(AccountKeysTest, UnlocksByPassphraseAndByRecoveryPhrase) {
    setUpLocked();

    // Differs from the real passphrase only in its first capital, so passphrases are matched with
    // case, unlike the recovery words below.
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().unlock(Passphrase{"Correct horse battery staple"}); }),
              AccountError(K::badPassphrase));
    EXPECT_FALSE(storedKey()) << "a wrong passphrase stores nothing";
    boot().unlock(Passphrase{kPassphrase});
    EXPECT_EQ(storedKey(), std::string(keys->mk.data()));
    EXPECT_EQ(boot().encryptionState(), EncryptionState::unlocked);

    // Back to locked for the second route. The flags are cleared as well, so finding them set at
    // the end proves that unlocking by phrase writes them.
    keychain->remove(main.id.masterKeyName());
    exec("UPDATE account SET encryptionEnabled = 0, encryptionChosen = 0");
    const std::string words = phrase();
    // Cuts up to and including the first space: 24 words become 23, each still spelled correctly.
    const std::string twentyThree = words.substr(words.find(' ') + 1);
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().unlock(RecoveryPhrase{twentyThree}); }),
              AccountError(K::badRecoveryPhrase));
    EXPECT_FALSE(storedKey());
    // Capitals, leading blanks and a trailing newline must not matter, as words are often typed or
    // pasted.
    boot().unlock(RecoveryPhrase{"  " + upper(words) + "\n"});
    EXPECT_EQ(storedKey(), std::string(keys->mk.data()));
    EXPECT_TRUE(row().encryptionEnabled);
    EXPECT_TRUE(row().encryptionChosen);
}

TEST_F(AccountKeysTest, UnlockNeedsARowAndAKeyFileFirst) {
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().unlock(Passphrase{kPassphrase}); }),
              AccountError(K::notBootstrapped));
    connect();
    // A row without a key file gives noMasterKey, not badRecoveryPhrase: there is nothing to try
    // the words on.
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().unlock(RecoveryPhrase{phrase()}); }), AccountError(K::noMasterKey));

    const DriveFile meta = putKeyFile(drive(), keys->bundle);
    // connect ran before the file was put there, so the row is pointed at it by hand.
    exec("UPDATE account SET metaId = '" + meta.id + "'");
    // Only the size in the drive's record changes. The words are right, so badBundle here comes
    // from the file and not from the phrase.
    drive().setRecord(meta.id, [](DriveFile& f) { f.size = 0; });
    EXPECT_EQ(cryptoErrorOf([&] { boot().unlock(RecoveryPhrase{phrase()}); }), err(CryptoError::Kind::badBundle));
    // The row still names a file that is now gone. That also counts as a bad bundle, not as an
    // account without a key.
    drive().remove(meta.id);
    EXPECT_EQ(cryptoErrorOf([&] { boot().unlock(Passphrase{kPassphrase}); }), err(CryptoError::Kind::badBundle));
    EXPECT_FALSE(storedKey());
}

TEST_F(AccountKeysTest, FollowLeavesDecidedAccountsAlone) {
    // Opened but not yet discovered, so the leader has no row and asking for its state throws.
    Cloud leader = openCloud(CloudProvider::dropbox);
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().follow(*leader.bootstrap, EncryptionState::off); }),
              AccountError(K::notBootstrapped))
        << "the leader's state is asked first";

    leader.bootstrap->discover("bob@example.com", {});
    leader.bootstrap->chooseNoEncryption();
    connect();
    const Account before = row();
    // follow goes by the state the caller passes in. For these two it hands the same state back
    // and leaves the row untouched, whatever the leader chose.
    for (EncryptionState current : {EncryptionState::off, EncryptionState::unlocked})
        EXPECT_EQ(boot().follow(*leader.bootstrap, current), current);
    EXPECT_EQ(row(), before);

    // Nothing to take from a leader that has not decided either.
    leader.bootstrap->discover("bob@example.com", {});
    // Takes back the choice made above, so the leader is undecided again.
    leader.store->setAccountEncryption(false, false);
    EXPECT_EQ(boot().follow(*leader.bootstrap, EncryptionState::notSetUp), EncryptionState::notSetUp);
    EXPECT_EQ(boot().follow(*leader.bootstrap, EncryptionState::locked), EncryptionState::locked);
    EXPECT_EQ(row(), before);
}

TEST_F(AccountKeysTest, AnUndecidedAccountTakesTheLeadersChoice) {
    Cloud leader = openCloud(CloudProvider::dropbox);
    leader.bootstrap->discover("bob@example.com", {});
    leader.bootstrap->chooseNoEncryption();
    connect();
    EXPECT_EQ(boot().follow(*leader.bootstrap, EncryptionState::notSetUp), EncryptionState::off);
    EXPECT_FALSE(row().encryptionEnabled);
    EXPECT_TRUE(row().encryptionChosen);

    // An encrypted leader gives this drive its own copy of the leader's key file.
    Cloud encrypted = openCloud(CloudProvider::google);
    encrypted.bootstrap->discover("carol@example.com", {});
    encrypted.bootstrap->commit(*keys);
    // The main account had just taken over "off"; clearing both flags makes it undecided again, so
    // it can follow the second leader.
    store().setAccountEncryption(false, false);
    EXPECT_EQ(boot().follow(*encrypted.bootstrap, EncryptionState::notSetUp), EncryptionState::unlocked);
    // The whole bundle is copied, salt and wrapped keys included. That is why the leader's
    // passphrase opens this drive later without having been entered for it.
    EXPECT_EQ(keyFile(drive()), keys->bundle);
    EXPECT_EQ(storedKey(), std::string(keys->mk.data()));

    // On another machine the leader's passphrase opens this drive.
    keychain->remove(main.id.masterKeyName());
    ASSERT_EQ(boot().encryptionState(), EncryptionState::locked);
    boot().unlock(Passphrase{kPassphrase});
    EXPECT_EQ(boot().encryptionState(), EncryptionState::unlocked);
}

TEST_F(AccountKeysTest, ALockedAccountTakesALeadersKeyOnlyWhenItOpensThisDrive) {
    // This drive's key file was made on another machine with the same keys.
    setUpLocked();
    // The leader commits the same key set, so its master key opens the bundle already on the main
    // drive.
    Cloud leader = openCloud(CloudProvider::dropbox);
    leader.bootstrap->discover("bob@example.com", {});
    leader.bootstrap->commit(*keys);
    EXPECT_EQ(boot().follow(*leader.bootstrap, EncryptionState::locked), EncryptionState::unlocked);
    EXPECT_EQ(storedKey(), std::string(keys->mk.data()));

    // A leader whose key belongs to another bundle.
    Cloud other = openCloud(CloudProvider::sftp);
    // bundleFor makes a bundle this key opens without a passphrase derivation. With the key also
    // stored under the other cloud's name, that cloud counts as unlocked.
    const SymmetricKey stranger = SymmetricKey::random();
    putKeyFile(*other.drive, bundleFor(stranger));
    other.bootstrap->discover("dan@example.com", {});
    keychain->set(std::string(stranger.data()), other.id.masterKeyName());
    ASSERT_EQ(other.bootstrap->encryptionState(), EncryptionState::unlocked);
    // The first follow stored a key; without removing it the check for no stored key below would
    // fail for the wrong reason.
    keychain->remove(main.id.masterKeyName());
    EXPECT_EQ(boot().follow(*other.bootstrap, EncryptionState::locked), EncryptionState::locked);
    EXPECT_FALSE(storedKey());

    // This drive's key file cannot be read: its own state, without an error.
    drive().failNext("readRange", std::make_exception_ptr(DriveError::http(503)));
    // This leader's key does fit, as shown above, so the failed read alone keeps the account
    // locked.
    EXPECT_EQ(boot().follow(*leader.bootstrap, EncryptionState::locked), EncryptionState::locked);
    EXPECT_FALSE(storedKey());
}

TEST_F(AccountKeysTest, ChangingThePassphraseKeepsTheMasterKey) {
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().changePassphrase("new"); }), AccountError(K::noMasterKey));
    setUpEncrypted();
    // Sealed under the master key before the change, to be opened at the end with the key the new
    // passphrase yields.
    const std::string sealed = TDNames::encName("notes.txt", TDKeys::nameKey(keys->mk));

    drive().failNext("upload", std::make_exception_ptr(DriveError::http(500)));
    EXPECT_THROW(boot().changePassphrase("first try"), DriveError);
    EXPECT_EQ(keyFile(drive()), keys->bundle) << "a failed upload leaves the key file";

    boot().changePassphrase("second passphrase");
    const KeyBundle changed = keyFile(drive());
    // A new salt means the passphrase part was derived afresh. The two parts compared next do not
    // depend on the passphrase and must stay, or the recovery words would stop working.
    EXPECT_NE(changed.kdf.salt, keys->bundle.kdf.salt);
    EXPECT_EQ(changed.mkByRecovery, keys->bundle.mkByRecovery);
    EXPECT_EQ(changed.reqPrivByMK, keys->bundle.reqPrivByMK);
    EXPECT_EQ(row().metaId, drive().findMeta(row().rootId)->id) << "the same file, overwritten";

    // With the stored key gone, the masterKey() result below can only come from the unlock with
    // the new passphrase.
    keychain->remove(main.id.masterKeyName());
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().unlock(Passphrase{kPassphrase}); }), AccountError(K::badPassphrase));
    boot().unlock(Passphrase{"second passphrase"});
    const std::optional<SymmetricKey> mk = boot().masterKey();
    ASSERT_TRUE(mk);
    EXPECT_EQ(TDNames::decName(sealed, TDKeys::nameKey(*mk)), "notes.txt") << "names sealed earlier still open";
    EXPECT_TRUE(phraseOpens(drive(), phrase()));
}

TEST_F(AccountKeysTest, KeyChangesRefuseAStoredKeyThatDoesNotOpenTheDrive) {
    setUpEncrypted();
    // The drive was re-keyed elsewhere: the key stored here is stale.
    keychain->set(std::string(32, 's'), main.id.masterKeyName());
    drive().clearCalls();
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().changePassphrase("another"); }), AccountError(K::noMasterKey));
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().regenerateRecoveryPhrase(); }), AccountError(K::noMasterKey));
    EXPECT_EQ(drive().count("upload"), 0);
    EXPECT_EQ(keyFile(drive()), keys->bundle);
}

TEST_F(AccountKeysTest, NewRecoveryWordsReplaceTheOldOnes) {
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().regenerateRecoveryPhrase(); }), AccountError(K::noMasterKey));
    setUpEncrypted();
    // Copied into a string at once, because the returned phrase is a temporary and its view would
    // dangle after this statement.
    const std::string words(boot().regenerateRecoveryPhrase().view());
    EXPECT_EQ(splitNonEmpty(words, ' ').size(), 24u);
    EXPECT_NE(words, phrase());
    const KeyBundle changed = keyFile(drive());
    // The mirror image of a passphrase change: here the passphrase part and its kdf settings stay,
    // and the recovery part is replaced.
    EXPECT_EQ(changed.mkByPass, keys->bundle.mkByPass);
    EXPECT_EQ(changed.kdf, keys->bundle.kdf);

    keychain->remove(main.id.masterKeyName());
    EXPECT_EQ(thrownBy<AccountError>([&] { boot().unlock(RecoveryPhrase{phrase()}); }),
              AccountError(K::badRecoveryPhrase));
    boot().unlock(RecoveryPhrase{words});
    EXPECT_EQ(boot().encryptionState(), EncryptionState::unlocked);
    // Locked again, so the passphrase has to open the changed file by itself and the state is not
    // left over from the words.
    keychain->remove(main.id.masterKeyName());
    boot().unlock(Passphrase{kPassphrase});
    EXPECT_EQ(boot().encryptionState(), EncryptionState::unlocked);
}

TEST_F(AccountKeysTest, AFailedUploadOfNewWordsNeverLeavesTheUserWithoutValidWords) {
    setUpEncrypted();
    // Two different status codes, so the handler below can tell that the upload's error is
    // reported and not that of the read back.
    const auto uploadError = std::make_exception_ptr(DriveError::http(502));
    const auto readError = std::make_exception_ptr(DriveError::http(503));
    // thrown: the upload's error comes out and the old words stay valid. returned: the read back
    // found the new file, so the new words are handed over as normal. unconfirmed: nobody can tell
    // which file is there, so the error itself carries the new words.
    enum class Outcome { thrown, returned, unconfirmed };
    struct Case {
        const char* what;
        bool stored;        // the cloud kept the new file though the upload failed
        bool readBackFails;
        Outcome outcome;
    };
    const Case cases[] = {
        {"refused, read back", false, false, Outcome::thrown},
        {"answer lost, read back", true, false, Outcome::returned},
        {"answer lost, read back fails", true, true, Outcome::unconfirmed},
        {"refused, read back fails", false, true, Outcome::unconfirmed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A case with `stored` set leaves new words in the file, so each round starts from the
        // original. This upload must come before failNext, or it would use up the failure meant
        // for the new words.
        restoreKeyFile();
        // Fails one upload to this file id. The last argument makes the drive keep the content all
        // the same, as when only the answer is lost.
        drive().failNext("upload " + *row().metaId, uploadError, 1, c.stored);
        if (c.readBackFails) {
            // Only the read after the upload fails.
            drive().onNext("upload", [&] { drive().failNext("findMeta", readError); });
        }
        std::optional<std::string> words;
        try {
            words = std::string(boot().regenerateRecoveryPhrase().view());
            EXPECT_EQ(c.outcome, Outcome::returned);
        } catch (const DriveError& e) {
            EXPECT_EQ(c.outcome, Outcome::thrown);
            EXPECT_EQ(e, DriveError::http(502));
        } catch (const AccountError& e) {
            EXPECT_EQ(c.outcome, Outcome::unconfirmed);
            EXPECT_EQ(e.kind(), K::recoveryPhraseUnconfirmed);
            words = std::string(e.phrase().view());
        }
        // The words the user was shown, or else the old ones, open the drive.
        if (c.outcome != Outcome::thrown) {
            // New words work exactly when the cloud kept the new file. In "refused, read back
            // fails" the user holds new words that do not open the drive, which is why they are
            // reported as unconfirmed.
            EXPECT_EQ(phraseOpens(drive(), *words), c.stored);
        }
        // Together with the check above, one set of words is valid in each case: for "answer lost,
        // read back" the new ones open the file and the old ones do not.
        EXPECT_EQ(phraseOpens(drive(), phrase()), !c.stored);
    }
}

}  // namespace
}  // namespace tarvel
