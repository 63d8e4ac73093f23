#include "Tarveldrive/Model/Connect/KeySetup.h"
#include "Tarveldrive/Model/Connect/RecoveryKey.h"
#include "Tarveldrive/Model/Connect/UnlockModel.h"

#include "AccountBootstrap/AccountError.h"
#include "support/TempHome.h"

#include "Tarveldrive/Model/Onboarding/KeyQueue.h"
#include "Tarveldrive/Model/Runtime/Sleep.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace tarvel::app {
namespace {

// A cloud account whose key operations are written down and can be made to fail.
class ScriptedAccount final : public KeyAccount {
public:
    explicit ScriptedAccount(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    std::optional<Account> row;  // what the store holds
    bool rowUnreadable = false;
    std::function<void()> failCommit, failFollow, failNone;
    std::string passphrase = "correct horse", words = "abandon ability";

    EncryptionState encryptionState(std::stop_token) override { return EncryptionState::notSetUp; }
    void commit(const PendingKeys&, std::stop_token) override {
        log_.push_back(name_ + " commit");
        if (failCommit) failCommit();
        if (row) row->metaId = "meta";
    }
    EncryptionState follow(KeyAccount& leader, EncryptionState current, std::stop_token) override {
        log_.push_back(name_ + " follow " + static_cast<ScriptedAccount&>(leader).name_);
        if (failFollow) failFollow();
        if (row) row->metaId = "meta";
        return current;
    }
    void chooseNoEncryption() override {
        log_.push_back(name_ + " none");
        if (failNone) failNone();
    }
    void unlockWithPassphrase(const std::string& p, std::stop_token) override {
        log_.push_back(name_ + " passphrase [" + p + "]");
        if (p != passphrase) throw AccountError(AccountError::Kind::badPassphrase);
    }
    void unlockWithRecoveryPhrase(const std::string& w, std::stop_token) override {
        log_.push_back(name_ + " words [" + w + "]");
        if (w != words) throw AccountError(AccountError::Kind::badRecoveryPhrase);
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
};

struct Keys : ::testing::Test {
    FakeClock clock;
    MainQueue queue{clock};
    Background background{queue, 0};
    testing::TempDir folder;
    Defaults defaults{folder.path()};
    std::vector<std::string> log;
    std::vector<std::pair<std::string, std::string>> alerts;
    std::vector<std::shared_ptr<ScriptedAccount>> accounts;
    std::vector<KeyCloud> clouds;
    std::optional<CloudID> defaultCloud;
    int queued = 0;

    // A connected cloud with an account row (root id "root-<name>") and a bootstrap.
    ScriptedAccount& add(const std::string& name, bool bootstrap = true) {
        auto account = std::make_shared<ScriptedAccount>(name, log);
        account->row = Account(name + "@x", "root-" + name, std::nullopt, std::nullopt, std::nullopt, false,
                               std::nullopt, false);
        accounts.push_back(account);
        KeyCloud cloud;
        cloud.id = CloudID{CloudProvider::google, name};
        cloud.name = name;
        if (bootstrap) cloud.account = account;
        cloud.row = [account]() -> std::optional<Account> {
            if (account->rowUnreadable) return std::nullopt;
            return account->row;
        };
        clouds.push_back(cloud);
        return *account;
    }
    // The ports over this fixture: key work runs at once (counted) unless a test
    // queues it elsewhere; the unlock targets the first cloud and rechecks through
    // `recheck`.
    struct Ports final : UnlockPorts {
        Keys& t;
        std::function<Task<void>(std::function<Task<void>()>)> queueWork;
        std::function<Task<void>(const CloudID&)> recheck;
        explicit Ports(Keys& t) : t(t) {}

        Background& background() override { return t.background; }
        Defaults& defaults() override { return t.defaults; }
        std::vector<KeyCloud> clouds() override { return t.clouds; }
        std::optional<CloudID> defaultCloud() override { return t.defaultCloud; }
        Task<void> keyWork(std::function<Task<void>()> work) override {
            if (queueWork) {
                auto queued = queueWork(std::move(work));
                co_await queued;
                co_return;
            }
            ++t.queued;
            auto running = work();
            co_await running;
        }
        PendingKeys makeKeys(const std::string& pass) override {
            if (pass == "explode!") throw std::runtime_error("No Entropy");
            return PendingKeys{KeyBundle{}, SymmetricKey::random(), SecureBytes(std::string_view("w1 w2 w3"))};
        }
        void showError(const std::string& title, const std::string& e) override { t.alerts.emplace_back(title, e); }
        std::optional<KeyCloud> target() override { return t.clouds.at(0); }
        Task<void> recheckEncryption(const CloudID& id) override {
            auto rechecked = recheck(id);
            co_await rechecked;
        }
    };
    std::shared_ptr<Ports> ports() { return std::make_shared<Ports>(*this); }
    // A set-up whose keys are made and whose phrase the user saved.
    std::shared_ptr<KeySetup> readyToCommit() {
        auto setup = KeySetup::make(ports());
        setup->pass1 = setup->pass2 = "good passphrase";
        setup->makeKeys();
        run();
        setup->saved = true;
        return setup;
    }
    bool chosen(const std::string& name) {
        return defaults.boolean("encryptionChosen.google-" + name + ".root-" + name);
    }
    void run() { queue.drain(); }
};

TEST_F(Keys, CanCreateCountsWhatAPersonSees) {
    auto setup = KeySetup::make(ports());
    const std::string acute = "e\xCC\x81";
    const std::optional<std::string> none;
    const std::string differ = "the two passphrases don't match yet";
    // The button and the hint under the fields follow one rule: no hint exactly when
    // "create my key" may be pressed.
    struct Case {
        std::string a, b;
        bool expected;
        std::optional<std::string> hint;
    } cases[] = {
        {"1234567", "1234567", false, "at least 8 characters (7 so far)"},
        {"12345678", "12345678", true, none},
        {"123456" + acute, "123456" + acute, false, "at least 8 characters (7 so far)"},  // 8 code points
        {"1234567" + acute, "1234567" + acute, true, none},
        // Canonically equal: a precomposed é against e with a combining accent.
        {"1234567\xC3\xA9", "1234567" + acute, true, none},
        {"12345678", "12345678 ", false, differ},
        {"Passphrase", "passphrase", false, differ},
        {"12345678", "", false, "type it again below"},
    };
    for (const Case& c : cases) {
        setup->pass1 = c.a;
        setup->pass2 = c.b;
        EXPECT_EQ(setup->canCreate(), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(setup->hint(), c.hint) << c.a << " / " << c.b;
    }
}

TEST_F(Keys, MakeKeysOffTheMainQueueAndItsFailure) {
    auto setup = KeySetup::make(ports());
    setup->pass1 = setup->pass2 = "explode!";
    setup->makeKeys();
    EXPECT_TRUE(setup->busy());
    run();
    EXPECT_FALSE(setup->busy());
    EXPECT_EQ(setup->error(), "couldn't make keys: no entropy");
    EXPECT_FALSE(setup->pending());
    setup->pass1 = setup->pass2 = "good passphrase";
    setup->makeKeys();
    EXPECT_FALSE(setup->error());
    run();
    EXPECT_EQ(setup->recoveryPhrase(), "w1 w2 w3");
}

TEST_F(Keys, CommitGoesToTheDefaultCloudAndTheOthersFollow) {
    add("a");
    add("b");
    add("c").row->metaId = "own";  // has its own key
    add("d").rowUnreadable = true;  // still asked to follow; no entry
    add("e");
    clouds.back().signedOut = true;
    defaultCloud = clouds[1].id;
    auto setup = KeySetup::make(ports());
    int thens = 0;
    setup->commitKeys([&] { ++thens; });  // nothing pending: nothing happens
    EXPECT_FALSE(setup->busy());
    setup->pass1 = setup->pass2 = "good passphrase";
    setup->makeKeys();
    run();
    setup->saved = true;
    setup->commitKeys([&] { ++thens; });
    EXPECT_TRUE(setup->busy());
    setup->commitKeys([&] { ++thens; });  // busy: ignored
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"b commit", "a follow b", "d follow b"}));
    EXPECT_EQ(thens, 1);
    EXPECT_EQ(queued, 1);
    EXPECT_TRUE(chosen("a"));
    EXPECT_TRUE(chosen("b"));
    EXPECT_FALSE(chosen("c"));
    EXPECT_FALSE(chosen("d"));
    EXPECT_FALSE(chosen("e"));
    EXPECT_FALSE(setup->pending());
    EXPECT_FALSE(setup->saved);
    EXPECT_EQ(setup->pass1, "");
    EXPECT_FALSE(setup->busy());
}

TEST_F(Keys, FailedFollowThenContinueCommitsOnce) {
    add("a");
    auto& b = add("b");
    b.failFollow = [] { throw std::runtime_error("Network Down"); };
    auto setup = readyToCommit();
    int thens = 0;
    setup->commitKeys([&] { ++thens; });
    run();
    EXPECT_EQ(setup->error(), "couldn't save your key: network down");
    EXPECT_TRUE(setup->partlyCommitted());
    EXPECT_TRUE(setup->pending());
    EXPECT_TRUE(setup->saved);
    EXPECT_TRUE(chosen("a"));
    EXPECT_EQ(thens, 0);

    b.failFollow = {};
    setup->commitKeys([&] { ++thens; });
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"a commit", "b follow a", "b follow a"}));
    EXPECT_EQ(thens, 1);
    EXPECT_FALSE(setup->error());
    EXPECT_FALSE(setup->partlyCommitted());
}

TEST_F(Keys, AlreadyEncryptedShowsTheAlertAndDropsTheKeys) {
    add("a").failCommit = [] { throw AccountError(AccountError::Kind::alreadyEncrypted); };
    auto setup = readyToCommit();
    int thens = 0;
    setup->commitKeys([&] { ++thens; });
    run();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "a already has an encryption key");
    EXPECT_EQ(alerts[0].second, AccountError(AccountError::Kind::alreadyEncrypted).errorDescription());
    EXPECT_FALSE(setup->pending());
    EXPECT_FALSE(setup->saved);
    EXPECT_EQ(setup->pass1, "good passphrase");
    EXPECT_EQ(thens, 1);
}

TEST_F(Keys, EveryCloudHasAKey) {
    add("a").row->metaId = "m";
    add("b", false);
    auto setup = KeySetup::make(ports());
    setup->pass1 = setup->pass2 = "good passphrase";
    setup->makeKeys();
    run();
    setup->commitKeys({});
    EXPECT_EQ(setup->error(), "every connected cloud already has a key. unlock it instead.");
    EXPECT_FALSE(setup->busy());
    EXPECT_TRUE(log.empty());
}

TEST_F(Keys, SkipStopsAtTheFirstFailure) {
    add("a");
    add("k").row->metaId = "m";
    add("b").failNone = [] { throw AccountError(AccountError::Kind::notBootstrapped); };
    add("c");
    auto setup = KeySetup::make(ports());
    start(setup->skipEncryption());
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"a none", "b none"}));
    EXPECT_TRUE(chosen("a"));
    EXPECT_FALSE(chosen("b"));
    EXPECT_FALSE(chosen("c"));
    EXPECT_EQ(setup->error(), AccountError(AccountError::Kind::notBootstrapped).errorDescription());
}

// Skipping is key work: it waits behind a key operation already queued (here one that
// makes the first cloud's key file) and then leaves that cloud alone.
TEST_F(Keys, SkipWaitsBehindQueuedKeyWork) {
    ScriptedAccount& a = add("a");
    add("b");
    KeyQueue keys(queue);
    auto p = ports();
    p->queueWork = [&keys](std::function<Task<void>()> work) { return keys.submit<void>(std::move(work)); };
    start(keys.submit<void>([&]() -> Task<void> {
        co_await sleepFor(queue, std::chrono::seconds(5));
        log.push_back("a commit");
        a.row->metaId = "m";
    }));
    auto setup = KeySetup::make(p);
    start(setup->skipEncryption());
    clock.advance(std::chrono::seconds(4));
    EXPECT_TRUE(log.empty()) << "skipped while a key operation was still running";
    EXPECT_FALSE(chosen("b"));
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(log, (std::vector<std::string>{"a commit", "b none"}));
    EXPECT_FALSE(chosen("a"));
    EXPECT_TRUE(chosen("b"));
    EXPECT_FALSE(keys.busy());
}

TEST_F(Keys, UnlockNormalisesWordsAndKeepsPassphrasesAsTyped) {
    EXPECT_EQ(RecoveryKey::normalisedRecoveryWords("  ABANDON\t\tAbility\n zoo \xE2\x80\x83 "), "abandon ability zoo");
    add("a");
    add("b");
    std::vector<CloudID> rechecked;
    auto p = ports();
    p->recheck = [&](const CloudID& id) -> Task<void> {
        rechecked.push_back(id);
        co_return;
    };
    auto unlock = UnlockModel::make(p);
    int nexts = 0;

    unlock->setText("correct horse ");
    EXPECT_TRUE(unlock->canUnlock());
    unlock->unlock([&] { ++nexts; });
    run();
    EXPECT_EQ(unlock->error(), "that passphrase doesn't match");
    EXPECT_EQ(log.back(), "a passphrase [correct horse ]");
    unlock->setText("correct horse");
    EXPECT_FALSE(unlock->error());

    unlock->setUseRecovery(true);
    EXPECT_EQ(unlock->text(), "");
    unlock->setText("abandon zoo");
    unlock->unlock([&] { ++nexts; });
    run();
    EXPECT_EQ(unlock->error(), "those words don't match this drive's recovery key");
    unlock->setText(" ABANDON\n  Ability ");
    unlock->unlock([&] { ++nexts; });
    run();
    EXPECT_FALSE(unlock->error());
    EXPECT_EQ(nexts, 1);
    EXPECT_EQ(rechecked, std::vector<CloudID>{clouds[0].id});

    unlock->setUseRecovery(false);
    unlock->setText("   ");
    EXPECT_TRUE(unlock->canUnlock());
}

TEST_F(Keys, UnlockOtherFailuresAndPartialSuccess) {
    add("a");
    auto p = ports();
    bool recheckFails = true;
    p->recheck = [&](const CloudID&) -> Task<void> {
        if (recheckFails) throw std::runtime_error("Quota");
        co_return;
    };
    auto unlock = UnlockModel::make(p);
    int nexts = 0;
    unlock->setText("correct horse");
    unlock->unlock([&] { ++nexts; });
    run();
    EXPECT_EQ(unlock->error(), "a is unlocked, but the other cloud couldn't follow: quota");
    EXPECT_EQ(nexts, 0);
    EXPECT_FALSE(unlock->busy());

    struct Broken final : KeyAccount {
        EncryptionState encryptionState(std::stop_token) override { return EncryptionState::notSetUp; }
        void commit(const PendingKeys&, std::stop_token) override {}
        EncryptionState follow(KeyAccount&, EncryptionState current, std::stop_token) override { return current; }
        void chooseNoEncryption() override {}
        void unlockWithPassphrase(const std::string&, std::stop_token) override {
            throw std::runtime_error("Keyring Locked");
        }
        void unlockWithRecoveryPhrase(const std::string&, std::stop_token) override {}
    };
    clouds[0].account = std::make_shared<Broken>();
    unlock->unlock([&] { ++nexts; });
    run();
    EXPECT_EQ(unlock->error(), "couldn't unlock: keyring locked");

    // No bootstrap: the button does nothing.
    clouds[0].account = nullptr;
    unlock->setText("x");
    unlock->unlock([&] { ++nexts; });
    EXPECT_FALSE(unlock->busy());
    EXPECT_FALSE(unlock->error());
}

}  // namespace
}  // namespace tarvel::app
