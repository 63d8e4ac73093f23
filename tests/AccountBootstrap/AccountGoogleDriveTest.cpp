// The account bootstrap over the real Google Drive client, against the local Google
// Drive server, with real store files and the real keyring: two machines share one
// drive, each with its own store and its own key in the keyring.
#include "CloudAccess/DriveError.h"
#include "GoogleDrive/DriveClient.h"
#include "Platform/HttpSession.h"
#include "fakes/FakeGoogleDrive.h"
#include "fakes/RecordingClock.h"

#include "AccountTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>

namespace tarvel {
namespace {

using namespace std::chrono_literals;
using testing::FakeGoogleDrive;
using testing::thrownBy;

constexpr const char* kPassphrase = "a passphrase for the local drive";

// The machines of a test share one drive, client and keychain object. What sets them apart is the
// store file and the CloudID, and the CloudID gives the name their master key is kept under.
// Whatever one machine learns about another's work therefore has to travel through the drive.
class AccountGoogleDriveTest : public testing::TempHome {
protected:
    // One machine connected to the drive: its store, client and bootstrap.
    struct Machine {
        CloudID id;
        std::shared_ptr<MetadataStore> store;
        std::shared_ptr<AccountBootstrap> bootstrap;
        AccountBootstrap* operator->() const { return bootstrap.get(); }
    };

    // One set of keys serves the whole suite, so a test may read it but must not change it. It
    // exists before the first test starts and is freed after the last.
    static void SetUpTestSuite() { keys = new PendingKeys(AccountBootstrap::prepareKeys(kPassphrase)); }
    static void TearDownTestSuite() {
        delete keys;
        keys = nullptr;
    }

    void TearDown() override {
        // The keys go first, while the base fixture is still in place. A failed removal is
        // swallowed, so one machine's key can neither keep the others from being removed nor skip
        // the base teardown.
        for (const Machine& m : machines_) {
            try {
                keychain->remove(m.id.masterKeyName());
            } catch (const std::exception&) {
            }
        }
        TempHome::TearDown();
    }

    // Gives every machine a fresh CloudID, so two of them never share a key name; the name only
    // picks the store file. The copy kept in machines_ shares the same store and bootstrap, and
    // lets TearDown find the key name again.
    Machine machine(const std::string& name) {
        Machine m;
        m.id = CloudID::fresh(CloudProvider::google);
        m.store = std::make_shared<MetadataStore>(home() / (name + ".sqlite"));
        m.bootstrap = std::make_shared<AccountBootstrap>(client, m.store, keychain, m.id);
        machines_.push_back(m);
        return m;
    }

    // The drive's files that carry a marker property, oldest first.
    std::vector<FakeGoogleDrive::File> marked(const std::string& key) {
        std::vector<FakeGoogleDrive::File> found;
        std::vector<std::string> folders{drive.rootId()};
        // A breadth-first walk from the root: the list grows while it is being read, which is why
        // it goes by index and not by iterator. The root folder itself is never tested for the
        // key.
        for (size_t i = 0; i < folders.size(); ++i)
            for (const FakeGoogleDrive::File& f : drive.children(folders[i])) {
                if (f.isFolder()) folders.push_back(f.id);
                if (f.appProperties.contains(key)) found.push_back(f);
            }
        return found;
    }
    // Reads the key file straight from the fake drive, past the client and the stores. With no
    // such file, at(0) throws and fails the test.
    KeyBundle keyFile() { return nlohmann::json::parse(marked("tdMeta").at(0).content).get<KeyBundle>(); }
    std::optional<std::string> storedKey(const Machine& m) { return keychain->get(m.id.masterKeyName()); }

    static std::string phrase() { return std::string(keys->recoveryPhrase.view()); }

    // Declared before the session, so its connections close before the server stops.
    FakeGoogleDrive drive;
    HttpSession session{HttpSession::Options{}};
    testing::RecordingClock clock;
    // Must stay below the session, clock and drive, since members are built in order and this one
    // uses all three. The token is the same whatever the flag asks for.
    std::shared_ptr<DriveClient> client = std::make_shared<DriveClient>(
        session, [](bool) { return std::string("fake-access-token"); }, false,
        DriveClient::Options{drive.baseURL(), &clock});
    std::shared_ptr<Keychain> keychain = std::make_shared<Keychain>(testing::kKeyService, std::nullopt, testing::secretsDir());

    static PendingKeys* keys;

private:
    // Declared last and so destroyed first: stores and bootstraps are let go before the client,
    // session and drive they work with.
    std::vector<Machine> machines_;
};
PendingKeys* AccountGoogleDriveTest::keys = nullptr;

TEST_F(AccountGoogleDriveTest, ConnectingFindsOrCreatesTheDrivesFolders) {
    Machine first = machine("first");
    // The drive holds no key file yet, hence notSetUp and not locked.
    EXPECT_EQ(first->discover("ann@example.com", {}), EncryptionState::notSetUp);
    const std::vector<FakeGoogleDrive::File> roots = marked("tdRoot");
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots[0].name, "Tarvel Drive");
    const std::vector<FakeGoogleDrive::File> trashes = marked("tdTrash");
    ASSERT_EQ(trashes.size(), 1u);
    EXPECT_EQ(trashes[0].parents, std::vector<std::string>{roots[0].id});
    EXPECT_EQ(*first.store->account(), Account("ann@example.com", roots[0].id, trashes[0].id, std::nullopt,
                                               std::nullopt, false, std::nullopt, false));

    // The same account again, and a second machine: the folders are found, not made.
    first.store->pool().write([](db::WriteTx& tx) { tx.db.exec("UPDATE account SET changesPageToken = '42'"); });
    // The token written just above is still there afterwards, which shows that discovering the
    // same account keeps its row and does not start a new one.
    EXPECT_EQ(first->discover("ann@example.com", {}), EncryptionState::notSetUp);
    EXPECT_EQ(first.store->account()->changesPageToken, "42");
    Machine second = machine("second");
    // This store starts empty, so the matching root id below can only have come from the drive.
    EXPECT_EQ(second->discover("ann@example.com", {}), EncryptionState::notSetUp);
    EXPECT_EQ(second.store->account()->rootId, roots[0].id);
    EXPECT_EQ(marked("tdRoot").size(), 1u);
    EXPECT_EQ(marked("tdTrash").size(), 1u);
}

TEST_F(AccountGoogleDriveTest, KeysMadeOnOneMachineOpenTheDriveOnAnother) {
    Machine first = machine("first");
    first->discover("ann@example.com", {});
    first->commit(*keys);
    const std::vector<FakeGoogleDrive::File> files = marked("tdMeta");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, ".td-meta");
    EXPECT_EQ(files[0].mimeType, "application/json");
    EXPECT_EQ(files[0].parents, std::vector<std::string>{first.store->account()->rootId});
    // Compared as text, so the file must be exactly the bundle's dump, without added spacing or
    // fields.
    EXPECT_EQ(files[0].content, nlohmann::json(keys->bundle).dump());
    EXPECT_EQ(first.store->account()->metaId, files[0].id);
    EXPECT_EQ(first->encryptionState(), EncryptionState::unlocked);

    Machine second = machine("second");
    // The key file is found, but nothing is stored under this machine's own key name, so the state
    // is locked.
    EXPECT_EQ(second->discover("ann@example.com", {}), EncryptionState::locked);
    EXPECT_EQ(thrownBy<AccountError>([&] { second->unlock(Passphrase{"not it"}); }),
              AccountError(AccountError::Kind::badPassphrase));
    second->unlock(Passphrase{kPassphrase});
    EXPECT_EQ(second->encryptionState(), EncryptionState::unlocked);
    // What lands in the keyring is the master key made on the first machine, not anything derived
    // from this machine's passphrase entry alone.
    EXPECT_EQ(storedKey(second), std::string(keys->mk.data()));

    // New words made on the first machine open the drive on the second; the old ones
    // no longer do.
    const std::string words(first->regenerateRecoveryPhrase().view());
    EXPECT_EQ(marked("tdMeta").size(), 1u) << "the key file is overwritten in place";
    keychain->remove(second.id.masterKeyName());
    // The second machine has not run discover since the words changed. That the old ones fail and
    // the new ones work shows that unlock goes by the key file as it now stands, not by a copy
    // from earlier.
    EXPECT_EQ(thrownBy<AccountError>([&] { second->unlock(RecoveryPhrase{phrase()}); }),
              AccountError(AccountError::Kind::badRecoveryPhrase));
    second->unlock(RecoveryPhrase{words});
    EXPECT_EQ(second->encryptionState(), EncryptionState::unlocked);

    // The cloud refuses the next change: the words on record stay the ones shown.
    drive.failNext("/upload/drive/v3/files/" + files[0].id, 403, "forbidden", "no");
    EXPECT_THROW(first->regenerateRecoveryPhrase(), DriveError);
    // The refused upload left the earlier file whole: the last words handed out still open it and
    // give the same master key.
    EXPECT_EQ(keyFile().unlock(RecoveryPhrase{words}), keys->mk);
}

TEST_F(AccountGoogleDriveTest, TheTrashPurgeMovesOldEntriesIntoGooglesTrash) {
    Machine m = machine("only");
    m->discover("ann@example.com", {});
    const std::string trash = *m.store->account()->trashId;
    const SystemTime now = clock.now();
    // Formats the time that lies the given age before now, in UTC as the closing Z demands. The
    // text has 24 characters, which fits the buffer with its terminator.
    auto iso = [&](std::chrono::seconds age) {
        const std::time_t t = std::chrono::system_clock::to_time_t(now - age);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
        return std::string(text);
    };
    // 31 and 29 days lie on either side of the age limit, so exactly one of the two entries is
    // due.
    const std::string old = drive.addFile({.name = "old", .parent = trash,
                                           .appProperties = {{"tdDeletedAt", iso(31 * 24h)}}, .content = "x"});
    const std::string young = drive.addFile({.name = "young", .parent = trash,
                                             .appProperties = {{"tdDeletedAt", iso(29 * 24h)}}, .content = "y"});
    // The files were added behind the client's back, so the store is given their rows by hand;
    // without them the checks on the store below would prove nothing.
    m.store->upsert({testing::testItem(old, trash, false), testing::testItem(young, trash, false)}, true);

    EXPECT_EQ(m->purgeTrash(now), 1);
    EXPECT_TRUE(drive.file(old)->trashed) << "in the account's own trash, not deleted";
    EXPECT_FALSE(drive.file(young)->trashed);
    EXPECT_FALSE(m.store->item(old));
    EXPECT_TRUE(m.store->item(young));

    // Forgetting the account asks nothing of the cloud.
    const size_t requests = drive.server().requests().size();
    m->forget();
    EXPECT_EQ(drive.server().requests().size(), requests);
    EXPECT_FALSE(storedKey(m));
}

}  // namespace
}  // namespace tarvel
