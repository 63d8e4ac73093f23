#include "Tarveldrive/Model/Actions/KeyChanges.h"

#include "AccountBootstrap/AccountError.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Ports/KeyAccount.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

namespace {

std::shared_ptr<KeyAccount> keysOf(const Cloud& cloud) {
    return cloud.account() ? cloud.account()->keys() : nullptr;
}

// The default connected cloud's keys when the core's bootstrap is behind them.
std::shared_ptr<KeyAccount> leaderKeys(const AppModel& model) {
    std::shared_ptr<Cloud> cloud = model.defaultConnectedCloud();
    if (!cloud || !cloud->connected.get()) return nullptr;
    std::shared_ptr<KeyAccount> keys = keysOf(*cloud);
    return keys && keys->bootstrap() ? keys : nullptr;
}

// What one change reaches, taken when its turn comes; `held` keeps the bootstraps
// the targets point to alive while the work runs.
struct Reach {
    std::shared_ptr<KeyAccount> leader;
    std::vector<std::shared_ptr<KeyAccount>> held;
    std::vector<RewrapTarget> others;
};

Reach reachNow(const AppModel& model) {
    Reach reach;
    reach.leader = leaderKeys(model);
    if (!reach.leader) throw AccountError(AccountError::Kind::notBootstrapped);
    for (const auto& cloud : model.connectedClouds()) {
        std::shared_ptr<KeyAccount> keys = keysOf(*cloud);
        if (keys == reach.leader) continue;
        if (keys) reach.held.push_back(keys);
        reach.others.push_back({cloud->name.get(), keys ? keys->bootstrap() : nullptr});
    }
    return reach;
}

template <class T>
using Change = std::function<T(AccountBootstrap& leader, const std::vector<RewrapTarget>& others, std::stop_token)>;

template <class T>
Task<T> changeEverywhere(AppModel& model, Change<T> change, std::function<void()> afterwards) {
    // Named, not temporaries of the co_await: GCC 12 may destroy those twice.
    std::function<Task<T>()> operation = [&model, change]() -> Task<T> {
        Reach reach = reachNow(model);
        std::stop_token stop = model.background().stopping();
        auto work = [reach, change, stop] { return change(*reach.leader->bootstrap(), reach.others, stop); };
        co_return co_await model.background().run(work);
    };
    std::optional<T> outcome;
    std::exception_ptr failure;
    try {
        auto queued = model.keyWork().submit<T>(std::move(operation));
        outcome.emplace(co_await queued);
    } catch (...) {
        failure = std::current_exception();
    }
    if (afterwards) afterwards();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*outcome);
}

}  // namespace

namespace {

class ModelKeyOps final : public KeyOps {
public:
    ModelKeyOps(AppModel& model, ActionPrompts& prompts, std::function<void()> afterwards)
        : model_(model), prompts_(prompts), afterwards_(std::move(afterwards)) {}

    bool available() override { return leaderKeys(model_) != nullptr; }
    Task<NewRecoveryKey> newRecoveryKey() override {
        Change<NewRecoveryKey> change = [](AccountBootstrap& leader, const std::vector<RewrapTarget>& others,
                                           std::stop_token stop) {
            return regenerateRecoveryEverywhere(leader, others, std::move(stop));
        };
        return changeEverywhere<NewRecoveryKey>(model_, std::move(change), afterwards_);
    }
    Task<RewrapOutcome> changePassphrase(std::string passphrase) override {
        Change<RewrapOutcome> change = [passphrase](AccountBootstrap& leader, const std::vector<RewrapTarget>& others,
                                                    std::stop_token stop) {
            return changePassphraseEverywhere(leader, others, passphrase, std::move(stop));
        };
        return changeEverywhere<RewrapOutcome>(model_, std::move(change), afterwards_);
    }
    void showError(const std::string& title, const std::string& text) override { prompts_.showError(title, text); }

private:
    AppModel& model_;
    ActionPrompts& prompts_;
    std::function<void()> afterwards_;
};

}  // namespace

std::shared_ptr<KeyOps> keyChangeOps(AppModel& model, ActionPrompts& prompts, std::function<void()> afterwards) {
    return std::make_shared<ModelKeyOps>(model, prompts, std::move(afterwards));
}

}  // namespace tarvel::app
