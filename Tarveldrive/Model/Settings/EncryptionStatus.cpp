#include "Tarveldrive/Model/Settings/EncryptionStatus.h"

#include "Tarveldrive/Model/Texts/PlatformTexts.h"

#include <utility>

namespace tarvel::app {

EncryptionStatus::EncryptionStatus(EncryptionChecks& checks) : checks_(checks) {}

Task<bool> EncryptionStatus::someCloudLocked() {
    for (std::shared_ptr<Cloud> cloud : checks_.clouds()) {
        if (!cloud->connected.get()) continue;
        std::optional<EncryptionState> state;
        try {
            state = co_await checks_.readState(cloud);
        } catch (...) {
            continue;
        }
        if (state == EncryptionState::locked) co_return true;
    }
    co_return false;
}

Task<void> EncryptionStatus::refresh() {
    if (running_) {
        again_ = true;
    } else {
        running_ = true;
        start(runChecks());
    }
    co_await Waiter{*this};
}

Task<void> EncryptionStatus::runChecks() {
    again_ = false;
    co_await check();
    while (again_) {
        again_ = false;
        co_await check();
    }
    if (checks_.shouldMount()) checks_.startMount();
    finish();
}

void EncryptionStatus::finish() {
    running_ = false;
    std::vector<std::coroutine_handle<>> waiting = std::exchange(waiters_, {});
    for (std::coroutine_handle<> h : waiting) h.resume();
}

Task<void> EncryptionStatus::check() {
    checkFailed.set(false);
    std::vector<std::shared_ptr<Cloud>> connected;
    for (const std::shared_ptr<Cloud>& c : checks_.clouds())
        if (c->connected.get()) connected.push_back(c);
    if (connected.empty()) {
        state.set(std::nullopt);
        loadError.set("connect a cloud first, in general.");
        co_return;
    }

    std::vector<std::pair<std::shared_ptr<Cloud>, EncryptionState>> pairs;
    std::exception_ptr failure;
    for (const std::shared_ptr<Cloud>& cloud : connected) {
        if (cloud->signedOut.get()) continue;
        try {
            if (!cloud->hasBootstrap()) throw AccountError(AccountError::Kind::notBootstrapped);
            EncryptionState s = co_await checks_.readState(cloud);
            if (s == EncryptionState::off && !checks_.settled(*cloud)) s = EncryptionState::notSetUp;
            if (s == EncryptionState::notSetUp && !checks_.connectRunning()) s = co_await checks_.settleEncryption(cloud);
            pairs.emplace_back(cloud, s);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) break;
    }
    if (failure) {
        state.set(std::nullopt);
        checkFailed.set(true);
        loadError.set("couldn't check encryption: " + checks_.readable(failure));
        co_return;
    }
    if (pairs.empty()) {
        state.set(std::nullopt);
        checkFailed.set(true);
        loadError.set("reconnect your cloud in general.");
        co_return;
    }

    // No suspension from here on: observers see the summary whole.
    std::optional<EncryptionState> summary;
    std::shared_ptr<Cloud> locked;
    for (const auto& [cloud, s] : pairs)
        if (s == EncryptionState::locked) {
            summary = s;
            locked = cloud;
            break;
        }
    if (!summary)
        for (const auto& [cloud, s] : pairs)
            if (s == EncryptionState::notSetUp) summary = s;
    if (!summary) {
        const std::shared_ptr<Cloud> preferred = checks_.defaultConnectedCloud();
        for (const auto& [cloud, s] : pairs)
            if (cloud == preferred) summary = s;
    }
    if (!summary) summary = pairs.front().second;

    bool keepOff = true;
    std::shared_ptr<Cloud> holder;
    for (const std::shared_ptr<Cloud>& cloud : connected) {
        const std::optional<Account> row = cloud->accountRow();
        if (!row || !row->metaId) continue;
        keepOff = false;
        if (!holder && cloud->signedOut.get()) holder = cloud;
    }
    lockedCloud.set(locked);
    loadError.set(std::nullopt);
    canKeepOff.set(keepOff);
    keyHolderOut.set(holder);
    state.set(summary);
}

std::string EncryptionStatus::keyHolderMessage(const Cloud& cloud, const std::string& place) {
    return "reconnect " + cloud.name.get() + " " + place + " first: it holds your key.";
}

std::string EncryptionStatus::lockedText() const {
    std::string text = std::string(texts::thisComputer) + " needs your passphrase or recovery key";
    if (const std::shared_ptr<Cloud>& cloud = lockedCloud.get()) text += " for " + cloud->name.get();
    return text + ".";
}

}  // namespace tarvel::app
