#include "Tarveldrive/Model/Settings/EncryptionCard.h"

#include "AccountBootstrap/AccountError.h"
#include "Tarveldrive/Model/Onboarding/KeyScreens.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Texts/PlatformTexts.h"

namespace tarvel::app {

std::string encryptionStateText(const EncryptionStatus& status, FileCounts counts,
                                std::optional<CloudProvider> provider) {
    const std::optional<EncryptionState>& state = status.state.get();
    if (!state) return "checking…";
    const std::shared_ptr<Cloud>& holder = status.keyHolderOut.get();
    switch (*state) {
        case EncryptionState::notSetUp:
            if (holder) return EncryptionStatus::keyHolderMessage(*holder, "above");
            return "not chosen yet: turn it on, or keep it off. until then nothing new can be added.";
        case EncryptionState::off:
            if (holder) return EncryptionStatus::keyHolderMessage(*holder, "above");
            return "off. new files are encrypted from when you turn it on; earlier ones stay as they are.";
        case EncryptionState::locked: return "on, but " + status.lockedText();
        case EncryptionState::unlocked:
            if (counts.total <= 0)
                return "on. every new file is locked before it leaves " + std::string(texts::thisComputer) + ".";
            if (counts.encrypted < counts.total)
                return std::to_string(counts.encrypted) + " of " + std::to_string(counts.total) +
                       " files locked. files added before encryption was on stay readable by " +
                       Provider::shortName(provider.value_or(CloudProvider::google)) + ".";
            return "all " + std::to_string(counts.total) + " files locked.";
    }
    return {};
}

EncryptionButtons encryptionButtons(const EncryptionStatus& status, bool section) {
    EncryptionButtons out;
    out.keepOffTitle = section ? "keep it off" : "keep";
    const std::optional<EncryptionState>& state = status.state.get();
    const bool holderOut = status.keyHolderOut.get() != nullptr;
    if (status.checkFailed.get()) {
        out.actions = {EncryptionAction::tryAgain};
    } else if (state == EncryptionState::locked) {
        out.actions = {EncryptionAction::unlock};
    } else if ((state == EncryptionState::notSetUp || state == EncryptionState::off) && holderOut) {
    } else if (state == EncryptionState::notSetUp) {
        if (status.canKeepOff.get()) out.actions.push_back(EncryptionAction::keepOff);
        out.actions.push_back(EncryptionAction::turnOn);
    } else if (!section) {
    } else if (state == EncryptionState::off) {
        out.actions = {EncryptionAction::turnOn};
    } else {
        out.actions = {EncryptionAction::stateWord};
        out.stateWord = state == EncryptionState::unlocked ? "on" : "checking…";
    }
    return out;
}

bool canChangePassphrase(const std::string& pass1, const std::string& pass2, bool busy) {
    // The same rule as a new key's passphrase.
    return createKeyEnabled(pass1, pass2, busy);
}

EncryptionCard::EncryptionCard(std::shared_ptr<KeyOps> ops) : ops_(std::move(ops)) {}

EncryptionCard::~EncryptionCard() { *alive_ = false; }

void EncryptionCard::makeNewKey() {
    if (!ops_->available()) return;
    busy.set(true);
    start(runNewKey());
}

template <class T>
Task<void> EncryptionCard::report(std::function<Task<T>()> work, std::string failedTitle,
                                  std::function<void(T&)> succeeded, std::function<void(std::exception_ptr)> failed) {
    std::weak_ptr<bool> alive = alive_;
    std::optional<T> outcome;
    std::exception_ptr failure;
    try {
        outcome.emplace(co_await work());
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive.expired()) co_return;
    if (failure) {
        ops_->showError(failedTitle, readable(failure));
        if (failed) failed(failure);
    } else {
        succeeded(*outcome);
    }
    busy.set(false);
}

Task<void> EncryptionCard::runNewKey() {
    std::shared_ptr<KeyOps> ops = ops_;
    return report<NewRecoveryKey>(
        [ops] { return ops->newRecoveryKey(); }, "couldn't make a new recovery key",
        [this](NewRecoveryKey& made) {
            newPhrase.set(std::string(made.phrase.view()));
            const std::string left = leftoverText(made.others, true);
            message.set(left.empty() ? std::nullopt : std::optional<std::string>(left));
        },
        [this](std::exception_ptr failure) {
            // The cloud may hold the new words: the alert asks the user to write them
            // down, so they are shown as well.
            try {
                std::rethrow_exception(failure);
            } catch (const AccountError& e) {
                if (e.kind() == AccountError::Kind::recoveryPhraseUnconfirmed)
                    newPhrase.set(std::string(e.phrase().view()));
            } catch (...) {
            }
        });
}

void EncryptionCard::phraseDone() {
    if (!phraseSaved.get()) return;
    newPhrase.set(std::nullopt);
    phraseSaved.set(false);
}

void EncryptionCard::changePassphrase(const std::string& pass1, std::function<void()> clearFields) {
    if (!ops_->available()) return;
    busy.set(true);
    message.set(std::nullopt);
    start(runChange(pass1, std::move(clearFields)));
}

Task<void> EncryptionCard::runChange(std::string pass, std::function<void()> clearFields) {
    return report<RewrapOutcome>([ops = ops_, pass] { return ops->changePassphrase(pass); }, "couldn't change the passphrase",
                                 [this, clearFields](RewrapOutcome& outcome) {
                                     if (clearFields) clearFields();
                                     const std::string left = leftoverText(outcome, false);
                                     message.set(left.empty()
                                                     ? "passphrase changed. use the new one on other computers and the web."
                                                     : left);
                                 });
}

}  // namespace tarvel::app
