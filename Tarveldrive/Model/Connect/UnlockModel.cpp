#include "Tarveldrive/Model/Connect/UnlockModel.h"

#include "AccountBootstrap/AccountError.h"
#include "Platform/UnicodeText.h"
#include "Tarveldrive/Model/Connect/RecoveryKey.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Texts/UnlockRefusal.h"


namespace tarvel::app {

std::shared_ptr<UnlockModel> UnlockModel::make(std::shared_ptr<UnlockPorts> ports) {
    return std::shared_ptr<UnlockModel>(new UnlockModel(std::move(ports)));
}

void UnlockModel::notify() {
    if (changed) changed();
}

void UnlockModel::setUseRecovery(bool v) {
    if (v == useRecovery_) return;
    useRecovery_ = v;
    text_.clear();
    error_.reset();
    notify();
}

void UnlockModel::setText(std::string v) {
    if (v == text_) return;
    text_ = std::move(v);
    error_.reset();
    notify();
}

void UnlockModel::unlock(std::function<void()> next) {
    std::optional<KeyCloud> target = ports_->target();
    if (!target || !target->account) return;
    busy_ = true;
    error_.reset();
    notify();
    start(run(shared_from_this(), *target, text_, useRecovery_, std::move(next)));
}

Task<void> UnlockModel::run([[maybe_unused]] std::shared_ptr<UnlockModel> self, KeyCloud target, std::string text, bool recovery,
                            std::function<void()> next) {
    Background& background = ports_->background();
    std::exception_ptr failure;
    try {
        std::function<Task<void>()> work = [&]() -> Task<void> {
            auto open = [account = target.account, recovery,
                         input = recovery ? RecoveryKey::normalisedRecoveryWords(text) : text] {
                if (recovery) account->unlockWithRecoveryPhrase(input, {});
                else account->unlockWithPassphrase(input, {});
            };
            co_await background.run(open);
        };
        auto queued = ports_->keyWork(std::move(work));
        co_await queued;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        auto refused = unlockRefusalText(failure);
        error_ = refused ? *refused : "couldn't unlock: " + readable(failure);
        busy_ = false;
        notify();
        co_return;
    }
    try {
        auto rechecked = ports_->recheckEncryption(target.id);
        co_await rechecked;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The target stays unlocked; the sheet stays open with the reason.
        error_ = target.name + " is unlocked, but the other cloud couldn't follow: " + readable(failure);
    } else if (next) {
        next();
    }
    busy_ = false;
    notify();
}

}  // namespace tarvel::app
