#include "Tarveldrive/Model/Onboarding/EncryptionChoice.h"

#include "Tarveldrive/Model/App/AppModel.h"

#include "AccountBootstrap/AccountError.h"

namespace tarvel::app {

namespace {

class ModelParts final : public EncryptionChoice::Parts {
public:
    explicit ModelParts(AppModel& model) : model_(model) {}
    Background& background() override { return model_.background(); }
    Defaults& defaults() override { return model_.writableDefaults(); }
    KeyQueue& keyQueue() override { return model_.keyWork(); }
    std::vector<EncryptionChoice::CloudRef> clouds() override { return model_.clouds.get(); }
    EncryptionChoice::CloudRef defaultConnectedCloud() override { return model_.defaultConnectedCloud(); }
    std::shared_ptr<KeyAccount> keysOf(const Cloud& c) override { return c.account() ? c.account()->keys() : nullptr; }

private:
    AppModel& model_;
};

}  // namespace

std::shared_ptr<EncryptionChoice::Parts> EncryptionChoice::partsFor(AppModel& model) {
    return std::make_shared<ModelParts>(model);
}

EncryptionChoice::EncryptionChoice(std::shared_ptr<Parts> parts) : parts_(std::move(parts)) {}

std::optional<std::string> EncryptionChoice::chosenKey(const Cloud& cloud) {
    const auto row = cloud.accountRow();
    if (!row) return std::nullopt;
    return "encryptionChosen." + cloud.key() + "." + row->rootId;
}

void EncryptionChoice::rememberEncryptionChoice(const Cloud& cloud) {
    if (auto key = chosenKey(cloud)) parts_->defaults().set(*key, true);
}

bool EncryptionChoice::settled(const Cloud& cloud) const {
    return cloud.encryptionSettled(parts_->defaults());
}

std::shared_ptr<KeyAccount> EncryptionChoice::keysOf(const Cloud& cloud) const {
    return parts_->keysOf(cloud);
}

Task<EncryptionState> EncryptionChoice::coreState(std::shared_ptr<KeyAccount> keys) {
    auto stop = parts_->background().stopping();
    auto work = [keys, stop] { return keys->encryptionState(stop); };
    co_return co_await parts_->background().run(work);
}

Task<EncryptionState> EncryptionChoice::state(CloudRef cloud) {
    auto keys = keysOf(*cloud);
    if (!keys) throw AccountError(AccountError::Kind::notBootstrapped);
    auto reading = coreState(keys);
    const EncryptionState s = co_await reading;
    if (s == EncryptionState::off && !settled(*cloud)) co_return EncryptionState::notSetUp;
    co_return s;
}

Task<EncryptionState> EncryptionChoice::settleEncryption(CloudRef cloud, EncryptionState known) {
    auto keys = keysOf(*cloud);
    if (!keys) co_return known;
    auto reading = state(cloud);
    const EncryptionState own = co_await reading;
    if (own == EncryptionState::off || own == EncryptionState::unlocked) co_return own;
    EncryptionState result = own;
    std::vector<CloudRef> candidates;
    for (auto& c : parts_->clouds()) if (c->connected.get()) candidates.push_back(c);
    for (auto& candidate : candidates) {
        if (candidate == cloud || candidate->signedOut.get()) continue;
        auto leader = keysOf(*candidate);
        if (!leader) continue;
        auto leaderReading = coreState(leader);
        EncryptionState s = co_await leaderReading;
        if (s == EncryptionState::off && !settled(*candidate)) s = EncryptionState::notSetUp;
        if (s != EncryptionState::off && s != EncryptionState::unlocked) continue;
        auto stop = parts_->background().stopping();
        auto work = [keys, leader, result, stop] { return keys->follow(*leader, result, stop); };
        const EncryptionState r = co_await parts_->background().run(work);
        if (r == EncryptionState::off) {
            if (s == EncryptionState::off) rememberEncryptionChoice(*cloud);
            if (settled(*cloud)) co_return EncryptionState::off;
            result = EncryptionState::notSetUp;
            continue;
        }
        if (r == EncryptionState::unlocked) co_return EncryptionState::unlocked;
        result = r;
    }
    co_return result;
}

Task<EncryptionState> EncryptionChoice::followEncryption(CloudRef cloud, EncryptionState known) {
    if ((known != EncryptionState::notSetUp && known != EncryptionState::locked) || !keysOf(*cloud)) co_return known;
    // Named, not temporaries of the co_await: GCC 12 may destroy those twice.
    std::function<Task<EncryptionState>()> operation = [this, cloud, known] { return settleEncryption(cloud, known); };
    auto queued = parts_->keyQueue().submit<EncryptionState>(std::move(operation));
    co_return co_await queued;
}

Task<void> EncryptionChoice::recheckEncryption(CloudRef unlocked) {
    std::vector<CloudRef> candidates;
    for (auto& c : parts_->clouds()) if (c->connected.get()) candidates.push_back(c);
    for (auto& candidate : candidates) {
        if (candidate == unlocked || candidate->signedOut.get()) continue;
        auto reading = state(candidate);
        const EncryptionState s = co_await reading;
        auto following = followEncryption(candidate, s);
        (void)co_await following;
    }
}

EncryptionChoice::CloudRef EncryptionChoice::cloudNeedingKey() const {
    std::vector<CloudRef> candidates;
    if (auto d = parts_->defaultConnectedCloud()) candidates.push_back(d);
    for (auto& c : parts_->clouds()) if (c->connected.get()) candidates.push_back(c);
    for (auto& c : candidates) {
        if (!c->connected.get() || !keysOf(*c)) continue;
        const auto row = c->accountRow();
        if (!row || !row->metaId) return c;
    }
    return nullptr;
}

}  // namespace tarvel::app
