// The encryption summary: its rules over several clouds, its failures, and the single
// flight of its checks (requests during a check share it and owe one more at most).
#include "Tarveldrive/Model/Settings/EncryptionStatus.h"
#include "Tarveldrive/Model/Settings/EncryptionCard.h"
#include "AccountBootstrap/AccountError.h"
#include "Tarveldrive/Model/Settings/SetupChecklist.h"

#include "../App/ModelFixture.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <map>

namespace tarvel::app {
namespace {

// A suspension the test ends by hand.
struct Hold {
    std::deque<std::coroutine_handle<>> waiting;
    struct Awaiter {
        Hold& hold;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { hold.waiting.push_back(h); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return {*this}; }
    void releaseOne() {
        auto h = waiting.front();
        waiting.pop_front();
        h.resume();
    }
};

class EncryptionStatusTest : public ::testing::Test {
protected:
    tarvel::testing::TempDir dir{"td-enc"};
    Paths paths{dir.path() / "Library"};
    std::vector<std::shared_ptr<Cloud>> clouds;
    std::map<std::string, EncryptionState> states;
    std::map<std::string, std::string> failures;
    std::set<std::string> unsettled;
    std::optional<EncryptionState> settleTo;
    bool connectRunning = false;
    bool holdChecks = false;
    Hold hold;
    int reads = 0;
    int settles = 0;
    int mounts = 0;
    bool wantMount = false;
    std::shared_ptr<Cloud> defaultCloud;

    EncryptionStatusTest() { paths.createDirectories(); }

    std::shared_ptr<Cloud> add(CloudID id, std::string name, EncryptionState s, bool connected = true,
                               bool signedOut = false, std::optional<std::string> metaId = std::nullopt,
                               bool bootstrap = true) {
        auto store = std::make_shared<MetadataStore>(paths.dbURL(id));
        store->setAccount(Account("me@example.com", "root", std::nullopt, metaId, std::nullopt, false, std::nullopt, true));
        auto account = std::make_shared<testing::FakeAccount>();
        account->bootstrap = bootstrap;
        auto cloud = std::make_shared<Cloud>(id, std::move(name), store, account);
        cloud->connected.set(connected);
        cloud->signedOut.set(signedOut);
        states[id.key()] = s;
        clouds.push_back(cloud);
        return cloud;
    }

    Task<EncryptionState> read(std::shared_ptr<Cloud> cloud) {
        ++reads;
        if (holdChecks) co_await hold;
        if (failures.contains(cloud->key())) throw std::runtime_error(failures[cloud->key()]);
        co_return states[cloud->key()];
    }
    Task<EncryptionState> settle(std::shared_ptr<Cloud> cloud) {
        ++settles;
        co_return settleTo.value_or(states[cloud->key()]);
    }

    struct Checks final : EncryptionChecks {
        EncryptionStatusTest& t;
        explicit Checks(EncryptionStatusTest& test) : t(test) {}
        std::vector<std::shared_ptr<Cloud>> clouds() override { return t.clouds; }
        std::shared_ptr<Cloud> defaultConnectedCloud() override { return t.defaultCloud; }
        bool connectRunning() override { return t.connectRunning; }
        Task<EncryptionState> readState(std::shared_ptr<Cloud> c) override { return t.read(std::move(c)); }
        bool settled(const Cloud& c) override { return !t.unsettled.contains(c.key()); }
        Task<EncryptionState> settleEncryption(std::shared_ptr<Cloud> c) override { return t.settle(std::move(c)); }
        std::string readable(std::exception_ptr e) override {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& x) {
                return std::string(x.what());
            }
        }
        bool shouldMount() override { return t.wantMount; }
        void startMount() override { ++t.mounts; }
    } checks{*this};
    EncryptionStatus status{checks};

    void refresh() {
        bool ended = false;
        start(status.refresh(), [&](std::exception_ptr) { ended = true; });
        ASSERT_TRUE(ended);
    }
};

const CloudID kWork(CloudProvider::google, "0000aaaa");
const CloudID kNas(CloudProvider::sftp, "0000bbbb");

TEST_F(EncryptionStatusTest, NoConnectedCloudAndEveryCloudSignedOut) {
    refresh();
    EXPECT_EQ(status.state.get(), std::nullopt);
    EXPECT_EQ(status.loadError.get(), "connect a cloud first, in general.");
    EXPECT_FALSE(status.checkFailed.get());

    add(CloudID::google, "google drive", EncryptionState::unlocked, true, true, "meta");
    refresh();
    EXPECT_EQ(status.state.get(), std::nullopt);
    EXPECT_TRUE(status.checkFailed.get());
    EXPECT_EQ(status.loadError.get(), "reconnect your cloud in general.");
}

TEST_F(EncryptionStatusTest, SomeCloudLockedReadsEachConnectedCloudAndPassesOverFailures) {
    const auto locked = [&] {
        std::optional<bool> answer;
        start([&]() -> Task<void> { answer = co_await status.someCloudLocked(); }());
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(false);
    };
    EXPECT_FALSE(locked()) << "no cloud";
    add(CloudID::google, "google drive", EncryptionState::locked, false);
    EXPECT_FALSE(locked()) << "a cloud that isn't connected doesn't count";
    add(kWork, "work", EncryptionState::unlocked);
    failures[kWork.key()] = "offline";
    add(kNas, "nas", EncryptionState::locked);
    EXPECT_TRUE(locked()) << "a cloud that can't be read doesn't hide a locked one after it";
    states[kNas.key()] = EncryptionState::unlocked;
    EXPECT_FALSE(locked());
    EXPECT_EQ(status.state.get(), std::nullopt) << "the summary is left alone";
}

TEST_F(EncryptionStatusTest, TheSummaryRules) {
    struct Case {
        std::vector<EncryptionState> states;
        int defaultIndex;  // -1: none
        std::optional<EncryptionState> summary;
        int lockedIndex;
    };
    using S = EncryptionState;
    const std::vector<Case> cases = {
        {{S::unlocked, S::locked}, 0, S::locked, 1},
        {{S::locked, S::locked}, 1, S::locked, 0},
        {{S::notSetUp, S::unlocked}, 1, S::notSetUp, -1},
        {{S::unlocked, S::off}, 1, S::off, -1},
        {{S::off, S::unlocked}, 1, S::unlocked, -1},
        {{S::off, S::unlocked}, -1, S::off, -1},
    };
    for (const Case& c : cases) {
        clouds.clear();
        add(CloudID::google, "google drive", c.states[0]);
        add(kWork, "work", c.states[1]);
        defaultCloud = c.defaultIndex >= 0 ? clouds[c.defaultIndex] : nullptr;
        connectRunning = true;  // keeps notSetUp as read
        refresh();
        EXPECT_EQ(status.state.get(), c.summary);
        EXPECT_EQ(status.lockedCloud.get(), c.lockedIndex >= 0 ? clouds[c.lockedIndex] : nullptr);
        EXPECT_EQ(status.loadError.get(), std::nullopt);
    }
    EXPECT_EQ(status.lockedText(), "this computer needs your passphrase or recovery key.");
}

TEST_F(EncryptionStatusTest, AnOffChoiceThisComputerNeverRecordedIsSettledUnlessAConnectRuns) {
    add(CloudID::google, "google drive", EncryptionState::off);
    unsettled.insert(CloudID::google.key());
    connectRunning = true;
    refresh();
    EXPECT_EQ(status.state.get(), EncryptionState::notSetUp);
    EXPECT_EQ(settles, 0);

    connectRunning = false;
    settleTo = EncryptionState::unlocked;
    refresh();
    EXPECT_EQ(settles, 1);
    EXPECT_EQ(status.state.get(), EncryptionState::unlocked);
}

TEST_F(EncryptionStatusTest, AFailureOnTheSecondCloudKeepsThePreviousSummaryFields) {
    add(CloudID::google, "google drive", EncryptionState::locked, true, false, "meta");
    add(kWork, "work", EncryptionState::unlocked);
    add(kNas, "nas", EncryptionState::unlocked, true, true, "meta2");
    refresh();
    EXPECT_EQ(status.lockedCloud.get(), clouds[0]);
    EXPECT_EQ(status.keyHolderOut.get(), clouds[2]);
    EXPECT_FALSE(status.canKeepOff.get());
    EXPECT_EQ(status.lockedText(), "this computer needs your passphrase or recovery key for google drive.");

    failures[kWork.key()] = "the cloud said no";
    refresh();
    EXPECT_EQ(status.state.get(), std::nullopt);
    EXPECT_TRUE(status.checkFailed.get());
    EXPECT_EQ(status.loadError.get(), "couldn't check encryption: the cloud said no");
    EXPECT_EQ(status.lockedCloud.get(), clouds[0]);
    EXPECT_EQ(status.keyHolderOut.get(), clouds[2]);

    // A cloud without its bootstrap fails with the core's own words.
    clouds.clear();
    add(CloudID::google, "google drive", EncryptionState::unlocked, true, false, std::nullopt, false);
    refresh();
    EXPECT_EQ(status.loadError.get(), "couldn't check encryption: " +
                                          std::string(AccountError(AccountError::Kind::notBootstrapped).what()));
}

TEST_F(EncryptionStatusTest, ASignedOutKeyHolderIsNamedWhateverTheOthersSay) {
    add(CloudID::google, "google drive", EncryptionState::unlocked);
    add(kWork, "work", EncryptionState::unlocked, true, true, "meta");
    add(kNas, "nas", EncryptionState::unlocked, false, false, "meta");  // not connected: not counted
    refresh();
    EXPECT_EQ(status.state.get(), EncryptionState::unlocked);
    EXPECT_EQ(status.keyHolderOut.get(), clouds[1]);
    EXPECT_FALSE(status.canKeepOff.get());
    EXPECT_EQ(EncryptionStatus::keyHolderMessage(*clouds[1], "above"), "reconnect work above first: it holds your key.");

    clouds[1]->signedOut.set(false);
    states[kWork.key()] = EncryptionState::notSetUp;
    connectRunning = true;
    std::shared_ptr<MetadataStore> store = clouds[1]->store();
    store->setAccount(Account("me@example.com", "root", std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, true));
    refresh();
    EXPECT_EQ(status.keyHolderOut.get(), nullptr);
    EXPECT_TRUE(status.canKeepOff.get());
}

TEST_F(EncryptionStatusTest, RequestsDuringACheckShareItAndOweOneMoreRun) {
    add(CloudID::google, "google drive", EncryptionState::unlocked);
    wantMount = true;
    holdChecks = true;
    int ended = 0;
    for (int i = 0; i < 4; ++i) start(status.refresh(), [&](std::exception_ptr) { ++ended; });
    EXPECT_TRUE(status.running());
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(ended, 0);
    hold.releaseOne();  // the first check ends; the three later requests owe one run
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(ended, 0);
    hold.releaseOne();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(ended, 4);
    EXPECT_FALSE(status.running());
    EXPECT_EQ(mounts, 1) << "one mount per refresh task, not per run";

    // A request after the flight ended starts a new one.
    start(status.refresh(), [&](std::exception_ptr) { ++ended; });
    hold.releaseOne();
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(ended, 5);
    EXPECT_EQ(mounts, 2);
}

TEST_F(EncryptionStatusTest, TheCardsSentenceAndButtons) {
    using S = EncryptionState;
    std::shared_ptr<Cloud> google = add(CloudID::google, "google drive", S::unlocked);
    connectRunning = true;
    struct Case {
        FileCounts counts;
        std::optional<CloudProvider> provider;
        std::string text;
    };
    refresh();
    for (const Case& c : std::vector<Case>{
             {{0, 0}, CloudProvider::google, "on. every new file is locked before it leaves this computer."},
             {{10, 10}, CloudProvider::google, "all 10 files locked."},
             {{10, 4}, CloudProvider::dropbox,
              "4 of 10 files locked. files added before encryption was on stay readable by dropbox."},
             {{3, 1}, CloudProvider::sftp,
              "1 of 3 files locked. files added before encryption was on stay readable by the server."},
         })
        EXPECT_EQ(encryptionStateText(status, c.counts, c.provider), c.text);
    EXPECT_EQ(encryptionButtons(status, true).actions, std::vector<EncryptionAction>{EncryptionAction::stateWord});
    EXPECT_EQ(encryptionButtons(status, true).stateWord, "on");
    EXPECT_TRUE(encryptionButtons(status, false).actions.empty());

    states[google->key()] = S::notSetUp;
    refresh();
    EXPECT_EQ(encryptionStateText(status, {}, std::nullopt),
              "not chosen yet: turn it on, or keep it off. until then nothing new can be added.");
    EXPECT_EQ(encryptionButtons(status, true).actions,
              (std::vector<EncryptionAction>{EncryptionAction::keepOff, EncryptionAction::turnOn}));
    EXPECT_EQ(encryptionButtons(status, false).keepOffTitle, "keep");

    // Once a key file exists, declining is no longer offered.
    google->store()->setAccount(Account("me@example.com", "root", std::nullopt, "meta", std::nullopt, false, std::nullopt, true));
    refresh();
    EXPECT_EQ(encryptionButtons(status, true).actions, std::vector<EncryptionAction>{EncryptionAction::turnOn});

    // A signed-out holder of the key: the message, and no buttons.
    add(kWork, "work", S::unlocked, true, true, "meta");
    refresh();
    EXPECT_EQ(encryptionStateText(status, {}, std::nullopt), "reconnect work above first: it holds your key.");
    EXPECT_TRUE(encryptionButtons(status, true).actions.empty());

    clouds.pop_back();
    states[google->key()] = S::off;
    refresh();
    EXPECT_EQ(encryptionButtons(status, true).actions, std::vector<EncryptionAction>{EncryptionAction::turnOn});
    EXPECT_TRUE(encryptionButtons(status, false).actions.empty());

    states[google->key()] = S::locked;
    refresh();
    EXPECT_EQ(encryptionStateText(status, {}, std::nullopt),
              "on, but this computer needs your passphrase or recovery key for google drive.");
    EXPECT_EQ(encryptionButtons(status, false).actions, std::vector<EncryptionAction>{EncryptionAction::unlock});

    failures[google->key()] = "boom";
    refresh();
    EXPECT_EQ(encryptionStateText(status, {}, std::nullopt), "checking…");
    EXPECT_EQ(encryptionButtons(status, false).actions, std::vector<EncryptionAction>{EncryptionAction::tryAgain});
}

TEST(EncryptionCardTest, ChangeIsEnabledFromEightMatchingCharacters) {
    EXPECT_FALSE(canChangePassphrase("1234567", "1234567", false));
    EXPECT_FALSE(canChangePassphrase("12345678", "", false));
    EXPECT_FALSE(canChangePassphrase("12345678", "12345679", false));
    EXPECT_TRUE(canChangePassphrase("12345678", "12345678", false));
    EXPECT_FALSE(canChangePassphrase("12345678", "12345678", true));
    EXPECT_TRUE(canChangePassphrase("ééééééééé", "ééééééééé", false));
    EXPECT_FALSE(canChangePassphrase("éééé", "éééé", false)) << "characters, not bytes";
}

// Key changes as a test scripts them: each fails while `fail` is set.
struct ScriptedKeyOps final : KeyOps {
    std::vector<std::pair<std::string, std::string>> alerts;
    bool on = true;
    bool fail = false;
    RewrapOutcome outcome;
    std::exception_ptr failure;  // set: what the new key throws

    bool available() override { return on; }
    Task<NewRecoveryKey> newRecoveryKey() override {
        if (failure) std::rethrow_exception(failure);
        if (fail) throw std::runtime_error("the cloud said no");
        co_return NewRecoveryKey{SecureBytes(std::string("one two three")), outcome};
    }
    Task<RewrapOutcome> changePassphrase(std::string) override {
        if (fail) throw std::runtime_error("nope");
        co_return outcome;
    }
    void showError(const std::string& t, const std::string& m) override { alerts.emplace_back(t, m); }
};

TEST(EncryptionCardTest, KeyChangesReportTheirOutcome) {
    auto ops = std::make_shared<ScriptedKeyOps>();
    std::vector<std::pair<std::string, std::string>>& alerts = ops->alerts;
    bool& fail = ops->fail;
    RewrapOutcome& outcome = ops->outcome;
    EncryptionCard card(ops);
    card.makeNewKey();
    EXPECT_EQ(card.newPhrase.get(), "one two three");
    EXPECT_EQ(card.message.get(), std::nullopt);
    EXPECT_FALSE(card.busy.get());
    card.phraseDone();
    EXPECT_EQ(card.newPhrase.get(), "one two three") << "done waits for the phrase to be marked saved";
    card.phraseSaved.set(true);
    card.phraseDone();
    EXPECT_EQ(card.newPhrase.get(), std::nullopt);
    EXPECT_FALSE(card.phraseSaved.get());

    outcome.leftOver = {"work"};
    card.makeNewKey();
    EXPECT_EQ(card.message.get(), "the old 24 words still open work: reconnect, then make a new key again");

    bool cleared = false;
    outcome.leftOver.clear();
    card.changePassphrase("a new passphrase", [&] { cleared = true; });
    EXPECT_TRUE(cleared);
    EXPECT_EQ(card.message.get(), "passphrase changed. use the new one on other computers and the web.");

    fail = true;
    cleared = false;
    card.changePassphrase("a new passphrase", [&] { cleared = true; });
    card.makeNewKey();
    EXPECT_FALSE(cleared);
    EXPECT_EQ(alerts, (std::vector<std::pair<std::string, std::string>>{
                          {"couldn't change the passphrase", "nope"},
                          {"couldn't make a new recovery key", "the cloud said no"}}));
    EXPECT_FALSE(card.busy.get());

    // Without a bootstrap on the default cloud nothing happens.
    ops->on = false;
    EncryptionCard idle(ops);
    idle.makeNewKey();
    EXPECT_FALSE(idle.busy.get());
    EXPECT_EQ(alerts.size(), 2u);
}

// The cloud did not confirm the new words: the alert asks to write them down, so the
// sheet shows them too; any other failure shows no words.
TEST(EncryptionCardTest, UnconfirmedNewWordsAreShownWithTheAlert) {
    auto ops = std::make_shared<ScriptedKeyOps>();
    std::exception_ptr& failure = ops->failure;
    EncryptionCard card(ops);
    failure = std::make_exception_ptr(AccountError(AccountError::Kind::noMasterKey));
    card.makeNewKey();
    EXPECT_EQ(card.newPhrase.get(), std::nullopt);
    failure = std::make_exception_ptr(AccountError::recoveryPhraseUnconfirmed(SecureBytes(std::string("new words"))));
    card.makeNewKey();
    EXPECT_EQ(card.newPhrase.get(), "new words");
    ASSERT_EQ(ops->alerts.size(), 2u);
    for (const auto& alert : ops->alerts) EXPECT_EQ(alert.first, "couldn't make a new recovery key");
    EXPECT_FALSE(card.busy.get());
}

}  // namespace
}  // namespace tarvel::app
