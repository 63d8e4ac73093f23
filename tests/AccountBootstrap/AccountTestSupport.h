// Shared pieces of the account bootstrap's tests: a fixture with a real store file,
// an in-memory cloud and the real keyring (or an in-memory secret store where a test
// must make it fail), a way to open more clouds with their own store and drive, and
// row and table helpers.
#pragma once

#include "CloudAccess/Keychain.h"
#include "AccountBootstrap/AccountBootstrap.h"
#include "Encryption/Base64URL.h"
#include "Encryption/KeyBundle.h"
#include "Encryption/TDKeys.h"
#include "Store/MetadataStore.h"
#include "Store/Paths.h"
#include "fakes/MemoryDrive.h"
#include "fakes/MemorySecretStore.h"
#include "fakes/SecretsDir.h"
#include "fakes/Thrown.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tarvel {

inline void PrintTo(const AccountError& e, std::ostream* os) { *os << e.what(); }

inline std::ostream& operator<<(std::ostream& os, EncryptionState s) {
    switch (s) {
        case EncryptionState::notSetUp: return os << "notSetUp";
        case EncryptionState::off: return os << "off";
        case EncryptionState::locked: return os << "locked";
        case EncryptionState::unlocked: return os << "unlocked";
    }
    return os;
}

namespace testing {

// The service every master key lives under.
inline constexpr const char* kKeyService = "com.tarveldrive";

// Every table that holds rows of an account's drive.
inline const std::vector<std::string> kDriveTables = {
    "items",          "account",         "uploads",     "recentFolders", "staleNames",
    "localChanges",   "refusedChanges",  "idPool",      "pendingDeletes", "pendingCreates",
    "pendingMeta",    "idAlias",         "listedFolders", "xattrs",      "fileIds"};

// A bundle that `opens` exactly `mk` and nothing else, made without a passphrase
// derivation (it unlocks by neither passphrase nor phrase).
inline KeyBundle bundleFor(const SymmetricKey& mk) {
    KeyBundle b;
    b.v = 1;
    b.kdf = {"argon2id13", 3, 67108864, Base64URL::encode(TDKeys::random(16))};
    b.mkByPass = Base64URL::encode(TDKeys::random(60));
    b.mkByRecovery = Base64URL::encode(TDKeys::random(60));
    b.reqPub = Base64URL::encode(TDKeys::random(32));
    b.reqPrivByMK = Base64URL::encode(TDKeys::wrap(mk, TDKeys::random(32)));
    return b;
}

inline Item testItem(const std::string& id, const std::optional<std::string>& parent, bool folder) {
    return Item(id, parent, id, std::nullopt, folder, folder ? 0 : 10,
                folder ? std::string(DriveFile::folderMimeType) : std::string("text/plain"), std::nullopt,
                std::nullopt, std::nullopt, false, false, std::nullopt, std::nullopt);
}

// Gives every table of kDriveTables but "account" at least one row, through the
// store's own operations.
inline void fillTables(MetadataStore& s) {
    s.upsert({testItem("f1", "root", true), testItem("a1", "f1", false), testItem("a2", "f1", false)}, true);
    s.queueCreate(testItem("c1", "f1", false));
    s.addAlias("c1", "real-c1");
    s.queueDelete("a2", false);
    s.queueMeta("a1", 0600, std::nullopt, std::nullopt, true);
    s.setXattr("a1", "user.note", std::string("x"));
    s.markListed("f1");
    s.newFileId("a1");
    s.markLocalChange({"a1"});
    s.addStaleNames({StaleName{"f1", "old name", 7}});
    s.touchRecentFolder("f1", "f1", s.clock().now());
    s.enqueue(Upload("/tmp/x", "f1", std::nullopt, "up", 3, "text/plain", std::nullopt, false, "u1", s.clock().now()));
    s.pool().write([](db::WriteTx& tx) {
        tx.db.execute("INSERT INTO refusedChanges (kind, name, reason, at) VALUES ('file', 'n', 'r', 0)");
    });
    s.pool().write([&](db::WriteTx& tx) { s.addPoolIds(tx, {"pool-1"}, 0); });
}

class AccountTest : public TempHome {
protected:
    // One connected cloud: its identity, store, drive and bootstrap.
    struct Cloud {
        CloudID id;
        std::shared_ptr<MetadataStore> store;
        std::shared_ptr<MemoryDrive> drive;
        std::shared_ptr<AccountBootstrap> bootstrap;
    };

    void SetUp() override {
        TempHome::SetUp();
        main = openCloud(CloudProvider::google);
    }

    void TearDown() override {
        for (const CloudID& id : opened_) {
            try {
                keychain->remove(id.masterKeyName());
            } catch (const std::exception&) {
            }
        }
        main = {};
        TempHome::TearDown();
    }

    // A cloud with a fresh slot, so tests that run at once never share a keyring item.
    // `secrets` defaults to the real keyring.
    Cloud openCloud(CloudProvider provider, std::shared_ptr<const SecretStore> secrets = nullptr) {
        Cloud c;
        c.id = CloudID::fresh(provider);
        c.store = std::make_shared<MetadataStore>(Paths(home()).dbURL(c.id));
        c.drive = std::make_shared<MemoryDrive>();
        c.bootstrap = std::make_shared<AccountBootstrap>(c.drive, c.store, secrets ? secrets : keychain, c.id);
        opened_.push_back(c.id);
        return c;
    }

    // Builds the main cloud's bootstrap again over another secret store.
    void useSecrets(std::shared_ptr<const SecretStore> secrets) {
        main.bootstrap = std::make_shared<AccountBootstrap>(main.drive, main.store, std::move(secrets), main.id);
    }

    AccountBootstrap& boot() { return *main.bootstrap; }
    MemoryDrive& drive() { return *main.drive; }
    MetadataStore& store() { return *main.store; }

    EncryptionState connect(const std::string& email = "ann@example.com", const std::vector<Account>& others = {}) {
        return boot().discover(email, others);
    }

    Account row() {
        std::optional<Account> a = store().account();
        if (!a) throw std::runtime_error("no account row");
        return *a;
    }

    int64_t rows(const std::string& table) { return rows(store(), table); }
    static int64_t rows(MetadataStore& s, const std::string& table) {
        return s.pool().read([&](db::ReadTx& tx) {
            return std::get<int64_t>(*tx.db.scalar("SELECT COUNT(*) FROM " + table));
        });
    }
    void exec(const std::string& sql) {
        store().pool().write([&](db::WriteTx& tx) { tx.db.exec(sql); });
    }

    std::optional<std::string> storedKey(const Cloud& c) const { return keychain->get(c.id.masterKeyName()); }
    std::optional<std::string> storedKey() const { return storedKey(main); }

    // Puts a key file holding `bundle` into the drive's root, as another machine would.
    static DriveFile putKeyFile(MemoryDrive& d, const KeyBundle& bundle) {
        const DriveFile root = d.findOrCreateRoot();
        DriveMetadata metadata;
        metadata.name = ".td-meta";
        metadata.parents = std::vector<std::string>{root.id};
        metadata.appProperties = std::map<std::string, std::optional<std::string>>{{"tdMeta", "1"}};
        return d.upload(nlohmann::json(bundle).dump(), metadata, "application/json", std::nullopt);
    }
    // The bundle in the drive's key file.
    static KeyBundle keyFile(MemoryDrive& d) {
        const std::optional<DriveFile> meta = d.findMeta(d.findOrCreateRoot().id);
        if (!meta) throw std::runtime_error("no key file");
        return nlohmann::json::parse(d.content(meta->id)).get<KeyBundle>();
    }

    std::shared_ptr<Keychain> keychain = std::make_shared<Keychain>(kKeyService, std::nullopt, secretsDir());
    Cloud main;

private:
    std::vector<CloudID> opened_;
};

}  // namespace testing
}  // namespace tarvel
