// The per-account encryption choice over real metadata stores and scripted keys: the
// choice table, following through the key queue (and not queueing for decided
// states), the re-check after an unlock, the cloud that needs keys, and the unlock
// screen, whose re-check runs after its key work so it never waits behind itself.
#include "Tarveldrive/Model/Onboarding/EncryptionChoice.h"
#include "Tarveldrive/Model/Onboarding/KeyScreens.h"

#include "AccountBootstrap/AccountError.h"
#include "Encryption/CryptoError.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Store/MetadataStore.h"
#include "Tarveldrive/Model/Runtime/Sleep.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <map>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
using namespace std::chrono_literals;
using S = EncryptionState;

struct FakeKeys : KeyAccount {
    std::string name;
    S state = S::notSetUp;
    std::vector<std::string>* log = nullptr;
    std::exception_ptr stateError;
    std::exception_ptr unlockError;
    std::string unlockedWith;

    EncryptionState encryptionState(std::stop_token) override {
        if (stateError) std::rethrow_exception(stateError);
        return state;
    }
    EncryptionState follow(KeyAccount& leader, EncryptionState current, std::stop_token) override {
        auto& l = dynamic_cast<FakeKeys&>(leader);
        if (log) log->push_back(name + " follows " + l.name);
        EXPECT_EQ(current, state);
        // The core takes a decided leader's choice.
        if (l.state == S::off || l.state == S::unlocked) state = l.state;
        return state;
    }
    void commit(const PendingKeys&, std::stop_token) override { ADD_FAILURE() << "the choice never sets keys up"; }
    void chooseNoEncryption() override { ADD_FAILURE() << "the choice never decides for the user"; }
    void unlockWithPassphrase(const std::string& p, std::stop_token) override {
        if (unlockError) std::rethrow_exception(unlockError);
        unlockedWith = "pass:" + p;
        state = S::unlocked;
    }
    void unlockWithRecoveryPhrase(const std::string& p, std::stop_token) override {
        if (unlockError) std::rethrow_exception(unlockError);
        unlockedWith = "words:" + p;
        state = S::unlocked;
    }
};

struct ChoiceRig {
    TempDir dir{"td-choice"};
    FakeClock clock;
    MainQueue queue{clock};
    Background background{queue, 0};
    Defaults defaults{dir.path() / "defaults"};
    KeyQueue keyQueue{queue};
    std::vector<std::shared_ptr<Cloud>> clouds;
    std::map<const Cloud*, std::shared_ptr<FakeKeys>> keys;
    std::shared_ptr<Cloud> defaultCloud;
    std::vector<std::string> log;
    std::unique_ptr<EncryptionChoice> choice;

    // The choice's parts over this rig.
    struct Parts final : EncryptionChoice::Parts {
        ChoiceRig& r;
        explicit Parts(ChoiceRig& r) : r(r) {}
        Background& background() override { return r.background; }
        Defaults& defaults() override { return r.defaults; }
        KeyQueue& keyQueue() override { return r.keyQueue; }
        std::vector<std::shared_ptr<Cloud>> clouds() override { return r.clouds; }
        std::shared_ptr<Cloud> defaultConnectedCloud() override { return r.defaultCloud; }
        std::shared_ptr<KeyAccount> keysOf(const Cloud& c) override {
            auto it = r.keys.find(&c);
            return it == r.keys.end() ? nullptr : it->second;
        }
    };

    ChoiceRig() { choice = std::make_unique<EncryptionChoice>(std::make_shared<Parts>(*this)); }

    // A connected cloud with an account row; `chosen` is the row's encryptionChosen.
    std::shared_ptr<Cloud> add(const std::string& name, S state, bool chosen = true, bool withKeys = true,
                               std::optional<std::string> metaId = std::nullopt) {
        const CloudID id(CloudProvider::sftp, std::string(8 - name.size() % 8, 'a') + std::string(name.size() % 8, 'b'));
        auto store = std::make_shared<MetadataStore>(dir.path() / ("db-" + name + ".sqlite"));
        Account row;
        row.email = name + "@example.com";
        row.rootId = "root-" + name;
        row.metaId = metaId;
        row.encryptionChosen = chosen;
        store->setAccount(row);
        auto cloud = std::make_shared<Cloud>(id, name, store, nullptr);
        cloud->connected.set(true);
        if (withKeys) {
            auto k = std::make_shared<FakeKeys>();
            k->name = name;
            k->state = state;
            k->log = &log;
            keys[cloud.get()] = k;
        }
        clouds.push_back(cloud);
        return cloud;
    }
    void settleChoice(const std::shared_ptr<Cloud>& c) { choice->rememberEncryptionChoice(*c); }

    template <class T>
    T await(Task<T> task) {
        std::optional<T> value;
        std::exception_ptr error;
        start([](Task<T> t, std::optional<T>& v) -> Task<void> { v.emplace(co_await t); }(std::move(task), value),
              [&](std::exception_ptr e) { error = e; });
        clock.advance(1s);
        if (error) std::rethrow_exception(error);
        EXPECT_TRUE(value.has_value()) << "the task did not end";
        return *value;
    }
    S settle(const std::shared_ptr<Cloud>& c, S known) {
        return await(keyQueue.submit<S>([this, c, known] { return choice->settleEncryption(c, known); }));
    }
};

TEST(EncryptionChoice, StateHidesAnUnsettledOff) {
    ChoiceRig rig;
    auto a = rig.add("alpha", S::off);
    EXPECT_EQ(rig.await(rig.choice->state(a)), S::notSetUp);
    rig.settleChoice(a);
    EXPECT_EQ(rig.await(rig.choice->state(a)), S::off);
    EXPECT_EQ(EncryptionChoice::chosenKey(*a), "encryptionChosen." + a->key() + ".root-alpha");
    auto none = rig.add("nokeys", S::off, true, false);
    EXPECT_THROW(rig.await(rig.choice->state(none)), AccountError);
}

TEST(EncryptionChoice, SettleTable) {
    struct Other {
        std::string name;
        S state;
        bool settled = true;
        bool signedOut = false;
    };
    struct Case {
        const char* what;
        S own;
        std::vector<Other> others;
        S result;
        std::vector<std::string> follows;
    } cases[] = {
        {"alone: own state", S::notSetUp, {}, S::notSetUp, {}},
        {"alone and locked", S::locked, {}, S::locked, {}},
        {"follows an unlocked cloud", S::notSetUp, {{"bravo", S::unlocked}}, S::unlocked, {"new follows bravo"}},
        {"follows a settled off", S::notSetUp, {{"bravo", S::off}}, S::off, {"new follows bravo"}},
        {"skips an unsettled off", S::notSetUp, {{"bravo", S::off, false}}, S::notSetUp, {}},
        {"the earlier decided one wins", S::notSetUp, {{"bravo", S::off}, {"charlie", S::unlocked}}, S::off,
         {"new follows bravo"}},
        {"the earlier decided one wins, other order", S::notSetUp, {{"bravo", S::unlocked}, {"charlie", S::off}},
         S::unlocked, {"new follows bravo"}},
        {"never follows a signed-out cloud", S::notSetUp, {{"bravo", S::unlocked, true, true}}, S::notSetUp, {}},
        {"an undecided other is no leader", S::notSetUp, {{"bravo", S::locked}, {"charlie", S::notSetUp}},
         S::notSetUp, {}},
        {"a decided own state stays", S::unlocked, {{"bravo", S::off}}, S::unlocked, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChoiceRig rig;
        auto fresh = rig.add("new", c.own);
        for (auto& o : c.others) {
            auto cloud = rig.add(o.name, o.state);
            if (o.settled) rig.settleChoice(cloud);
            cloud->signedOut.set(o.signedOut);
        }
        EXPECT_EQ(rig.settle(fresh, c.own), c.result);
        EXPECT_EQ(rig.log, c.follows);
    }
}

TEST(EncryptionChoice, FollowingASettledOffRemembersTheChoice) {
    ChoiceRig rig;
    auto fresh = rig.add("new", S::notSetUp);
    auto other = rig.add("bravo", S::off);
    rig.settleChoice(other);
    EXPECT_FALSE(rig.choice->settled(*fresh));
    EXPECT_EQ(rig.await(rig.choice->followEncryption(fresh, S::notSetUp)), S::off);
    EXPECT_TRUE(rig.defaults.boolean(*EncryptionChoice::chosenKey(*fresh)));
    EXPECT_TRUE(rig.choice->settled(*fresh));
}

TEST(EncryptionChoice, DecidedStatesReturnAtOnceWithoutQueueing) {
    ChoiceRig rig;
    auto a = rig.add("alpha", S::notSetUp);
    // Key work that holds the queue for a minute.
    auto held = rig.keyQueue.submit<int>([&]() -> Task<int> {
        co_await sleepFor(rig.queue, 60s);
        co_return 1;
    });
    for (S s : {S::off, S::unlocked}) {
        std::optional<S> got;
        start([](Task<S> t, std::optional<S>& out) -> Task<void> { out = co_await t; }(rig.choice->followEncryption(a, s), got));
        EXPECT_EQ(got, s) << "answered without waiting behind the queue";
    }
    std::optional<S> queued;
    start([](Task<S> t, std::optional<S>& out) -> Task<void> { out = co_await t; }(
        rig.choice->followEncryption(a, S::notSetUp), queued));
    rig.clock.advance(59s);
    EXPECT_FALSE(queued) << "an undecided state settles inside the queue";
    rig.clock.advance(1s);
    EXPECT_EQ(queued, S::notSetUp);
}

TEST(EncryptionChoice, CloudNeedingKeyPrefersTheDefaultAndSkipsKeyFiles) {
    ChoiceRig rig;
    auto first = rig.add("alpha", S::notSetUp);
    auto withFile = rig.add("bravo", S::locked, true, true, "meta-1");
    auto second = rig.add("charlie", S::notSetUp);
    EXPECT_EQ(rig.choice->cloudNeedingKey(), first);
    rig.defaultCloud = second;
    EXPECT_EQ(rig.choice->cloudNeedingKey(), second);
    rig.defaultCloud = withFile;
    EXPECT_EQ(rig.choice->cloudNeedingKey(), first);
    first->connected.set(false);
    second->connected.set(false);
    EXPECT_EQ(rig.choice->cloudNeedingKey(), nullptr);
}

TEST(UnlockScreen, UnlockThenBringsTheOthersAlongWithoutWaitingBehindItself) {
    ChoiceRig rig;
    auto locked = rig.add("alpha", S::locked, true, true, "meta-1");
    auto other = rig.add("bravo", S::notSetUp);
    auto signedOut = rig.add("charlie", S::notSetUp);
    signedOut->signedOut.set(true);
    int nexts = 0;
    UnlockScreen screen(*rig.choice, locked, [&] { ++nexts; });
    screen.setUseRecovery(true);
    screen.edit("  Apple\tBANANA \n\n cherry  ");
    EXPECT_TRUE(screen.unlockEnabled());
    screen.unlock();
    EXPECT_TRUE(screen.busy.get());
    EXPECT_FALSE(screen.unlockEnabled());
    rig.clock.advance(1s);
    EXPECT_EQ(nexts, 1);
    EXPECT_FALSE(screen.busy.get());
    EXPECT_EQ(screen.error.get(), std::nullopt);
    EXPECT_EQ(rig.keys[locked.get()]->unlockedWith, "words:apple banana cherry");
    EXPECT_EQ(rig.keys[other.get()]->state, S::unlocked) << "the other cloud followed";
    EXPECT_EQ(rig.log, std::vector<std::string>{"bravo follows alpha"}) << "the signed-out cloud was passed by";
    EXPECT_FALSE(rig.keyQueue.busy());
}

TEST(UnlockScreen, ErrorTexts) {
    struct Case {
        const char* what;
        bool recovery;
        std::exception_ptr unlockError;
        std::exception_ptr followError;
        std::string error;
    } cases[] = {
        {"bad words", true, std::make_exception_ptr(AccountError(AccountError::Kind::badRecoveryPhrase)), nullptr,
         "those words don't match this drive's recovery key"},
        {"bad passphrase", false, std::make_exception_ptr(AccountError(AccountError::Kind::badPassphrase)), nullptr,
         "that passphrase doesn't match"},
        {"other error", false, std::make_exception_ptr(CryptoError(CryptoError::Kind::badBundle)), nullptr,
         "couldn't unlock: your encryption key in the cloud couldn't be read. please try again."},
        {"the other cloud fails", false, nullptr, std::make_exception_ptr(ReadableError("the cloud is unreachable")),
         "alpha is unlocked, but the other cloud couldn't follow: the cloud is unreachable"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChoiceRig rig;
        auto locked = rig.add("alpha", S::locked);
        auto other = rig.add("bravo", S::notSetUp);
        rig.keys[locked.get()]->unlockError = c.unlockError;
        rig.keys[other.get()]->stateError = c.followError;
        int nexts = 0;
        UnlockScreen screen(*rig.choice, nullptr, [&] { ++nexts; });
        rig.defaultCloud = locked;
        screen.setUseRecovery(c.recovery);
        screen.edit("secret pass ");
        screen.unlock();
        rig.clock.advance(1s);
        EXPECT_EQ(screen.error.get(), c.error);
        EXPECT_EQ(nexts, 0);
        EXPECT_FALSE(screen.busy.get());
        EXPECT_EQ(screen.text.get(), "secret pass ") << "kept for a correction";
        if (!c.recovery && !c.unlockError) {
            EXPECT_EQ(rig.keys[locked.get()]->unlockedWith, "pass:secret pass ");
        }
        screen.edit("secret pass 2");
        EXPECT_EQ(screen.error.get(), std::nullopt) << "an edit clears the error";
    }
}

TEST(UnlockScreen, SwitchingModeEmptiesTheTextAndTheError) {
    ChoiceRig rig;
    auto locked = rig.add("alpha", S::locked);
    rig.keys[locked.get()]->unlockError = std::make_exception_ptr(AccountError(AccountError::Kind::badPassphrase));
    UnlockScreen screen(*rig.choice, locked, {});
    screen.edit("x");
    screen.unlock();
    rig.clock.advance(1s);
    ASSERT_TRUE(screen.error.get());
    screen.setUseRecovery(true);
    EXPECT_EQ(screen.text.get(), "");
    EXPECT_EQ(screen.error.get(), std::nullopt);
    EXPECT_FALSE(screen.unlockEnabled());
}

}  // namespace
}  // namespace tarvel::testing
