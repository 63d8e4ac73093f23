#include "Tarveldrive/Model/Connect/KeySetup.h"

#include "AccountBootstrap/AccountError.h"
#include "Tarveldrive/Model/Onboarding/KeyScreens.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"

namespace tarvel::app {

namespace {
constexpr const char* kEveryCloudHasAKey = "every connected cloud already has a key. unlock it instead.";
}

std::optional<KeyCloud> cloudNeedingKey(KeyPorts& ports) {
    std::vector<KeyCloud> clouds = ports.clouds();
    auto needs = [](const KeyCloud& c) {
        if (!c.account) return false;
        auto row = c.row ? c.row() : std::nullopt;
        return !row || !row->metaId;
    };
    if (std::optional<CloudID> id = ports.defaultCloud()) {
        for (const KeyCloud& c : clouds)
            if (c.id == *id && needs(c)) return c;
    }
    for (const KeyCloud& c : clouds)
        if (needs(c)) return c;
    return std::nullopt;
}

std::shared_ptr<KeySetup> KeySetup::make(std::shared_ptr<KeyPorts> ports) {
    return std::shared_ptr<KeySetup>(new KeySetup(std::move(ports)));
}

void KeySetup::notify() {
    if (changed) changed();
}

std::string KeySetup::recoveryPhrase() const {
    return pending_ ? std::string(pending_->recoveryPhrase.view()) : std::string();
}

bool KeySetup::canCreate() const { return createKeyEnabled(pass1, pass2, false); }

std::optional<std::string> KeySetup::hint() const { return passphraseHint(pass1, pass2); }

void KeySetup::makeKeys() {
    busy_ = true;
    error_.reset();
    notify();
    start(makeTask(shared_from_this(), pass1));
}

Task<void> KeySetup::makeTask([[maybe_unused]] std::shared_ptr<KeySetup> self, std::string passphrase) {
    // The passphrase derivation is slow on purpose: never on the main queue.
    auto create = [ports = ports_, passphrase] { return ports->makeKeys(passphrase); };
    std::exception_ptr failure;
    try {
        pending_.emplace(co_await ports_->background().run(create));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) error_ = "couldn't make keys: " + readable(failure);
    busy_ = false;
    notify();
}

void KeySetup::commitKeys(std::function<void()> then) {
    if (!pending_ || busy_) return;
    std::optional<KeyCloud> target;
    std::shared_ptr<KeyAccount> alreadyCommitted;
    if (committed_ && committed_->phrase == recoveryPhrase()) {
        for (const KeyCloud& c : ports_->clouds())
            if (c.account && c.account == committed_->to) {
                target = c;
                alreadyCommitted = c.account;
                break;
            }
    }
    if (!target) target = cloudNeedingKey(*ports_);
    if (!target || !target->account) {
        error_ = kEveryCloudHasAKey;
        notify();
        return;
    }
    busy_ = true;
    error_.reset();
    notify();
    start(commit(shared_from_this(), *target, alreadyCommitted, std::move(then)));
}

Task<void> KeySetup::commit([[maybe_unused]] std::shared_ptr<KeySetup> self, KeyCloud target,
                            std::shared_ptr<KeyAccount> alreadyCommitted, std::function<void()> then) {
    const PendingKeys keys = *pending_;
    const std::string phrase = recoveryPhrase();
    std::exception_ptr failure;
    try {
        std::function<Task<void>()> work = [&]() -> Task<void> {
            Background& background = ports_->background();
            if (alreadyCommitted != target.account) {
                auto put = [account = target.account, keys] { account->commit(keys, {}); };
                co_await background.run(put);
                // Recorded at once: a failure further on must not commit twice.
                committed_ = Committed{phrase, target.account};
            }
            if (auto row = target.row ? target.row() : std::nullopt)
                ports_->defaults().set(encryptionChosenKey(target.id, row->rootId), true);
            for (const KeyCloud& other : ports_->clouds()) {
                if (other.id == target.id || other.signedOut) continue;
                if (auto row = other.row ? other.row() : std::nullopt; row && row->metaId) continue;
                if (!other.account) continue;
                auto follow = [account = other.account, leader = target.account] { account->follow(*leader, EncryptionState::notSetUp, {}); };
                co_await background.run(follow);
                if (auto row = other.row ? other.row() : std::nullopt)
                    ports_->defaults().set(encryptionChosenKey(other.id, row->rootId), true);
            }
        };
        auto queued = ports_->keyWork(std::move(work));
        co_await queued;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        pass1.clear();
        pass2.clear();
        pending_.reset();
        saved = false;
        committed_.reset();
        if (then) then();
        busy_ = false;
        notify();
        co_return;
    }
    bool alreadyEncrypted = false;
    try {
        std::rethrow_exception(failure);
    } catch (const AccountError& e) {
        alreadyEncrypted = e.kind() == AccountError::Kind::alreadyEncrypted;
    } catch (...) {
    }
    if (alreadyEncrypted) {
        pending_.reset();
        saved = false;
        ports_->showError(target.name + " already has an encryption key", readable(failure));
        if (then) then();
    } else {
        error_ = "couldn't save your key: " + readable(failure);
    }
    busy_ = false;
    notify();
}

Task<void> KeySetup::skipEncryption() {
    // Through the key queue like every other key operation: the choice is read and
    // written only once the key work queued before it has ended.
    // `self` keeps this object alive until the work ends; the work's lambda holds no
    // owner of its own (GCC 12 may destroy a co_await's temporary twice).
    const std::shared_ptr<KeySetup> self = shared_from_this();
    std::function<Task<void>()> work = [&]() -> Task<void> { co_await chooseNoEncryption(); };
    auto queued = ports_->keyWork(std::move(work));
    co_await queued;
}

Task<void> KeySetup::chooseNoEncryption() {
    for (const KeyCloud& c : ports_->clouds()) {
        if (auto row = c.row ? c.row() : std::nullopt; row && row->metaId) continue;
        if (c.account) {
            auto none = [account = c.account] { account->chooseNoEncryption(); };
            std::exception_ptr failure;
            try {
                co_await ports_->background().run(none);
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) {
                error_ = readable(failure);
                notify();
                co_return;
            }
        }
        if (auto row = c.row ? c.row() : std::nullopt)
            ports_->defaults().set(encryptionChosenKey(c.id, row->rootId), true);
    }
}

}  // namespace tarvel::app
