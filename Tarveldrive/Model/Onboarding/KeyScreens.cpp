#include "Tarveldrive/Model/Onboarding/KeyScreens.h"

#include "AccountBootstrap/AccountError.h"
#include "Platform/TextFold.h"
#include "Platform/UnicodeText.h"
#include "Tarveldrive/Model/Connect/RecoveryKey.h"
#include "Tarveldrive/Model/Onboarding/ReadableError.h"
#include "Tarveldrive/Model/Texts/UnlockRefusal.h"


namespace tarvel::app {

namespace {

constexpr size_t kLeastCharacters = 8;

bool samePassphrase(std::string_view a, std::string_view b) {
    return a == b || precomposed(a) == precomposed(b);
}

}  // namespace

std::optional<std::string> passphraseHint(std::string_view pass1, std::string_view pass2) {
    if (pass1.empty()) return std::nullopt;
    const size_t count = characterCount(pass1);
    if (count < kLeastCharacters) return "at least 8 characters (" + std::to_string(count) + " so far)";
    if (pass2.empty()) return "type it again below";
    if (!samePassphrase(pass1, pass2)) return "the two passphrases don't match yet";
    return std::nullopt;
}

bool createKeyEnabled(std::string_view pass1, std::string_view pass2, bool busy) {
    return !busy && characterCount(pass1) >= kLeastCharacters && samePassphrase(pass1, pass2);
}

bool continueEnabled(bool saved, bool busy) {
    return saved && !busy;
}

UnlockScreen::UnlockScreen(EncryptionChoice& choice, CloudRef cloud, std::function<void()> next)
    : choice_(choice), cloud_(std::move(cloud)), next_(std::move(next)) {}

void UnlockScreen::setUseRecovery(bool recovery) {
    useRecovery.set(recovery);
    text.set("");
    error.set(std::nullopt);
}

void UnlockScreen::edit(std::string value) {
    text.set(std::move(value));
    error.set(std::nullopt);
}

void UnlockScreen::unlock() {
    CloudRef target = cloud_;
    if (!target) target = choice_.parts().defaultConnectedCloud();
    if (!target || !choice_.keysOf(*target) || busy.get()) return;
    busy.set(true);
    error.set(std::nullopt);
    start(run(target, useRecovery.get(), text.get()), {});
}

Task<void> UnlockScreen::run(CloudRef cloud, bool recovery, std::string typed) {
    auto alive = alive_;
    auto keys = choice_.keysOf(*cloud);
    auto& background = choice_.parts().background();
    std::exception_ptr unlockError;
    try {
        // Named, not temporaries of the co_await: GCC 12 may destroy those twice.
        std::function<Task<void>()> operation = [keys, &background, recovery, typed]() -> Task<void> {
            auto stop = background.stopping();
            auto work = [keys, recovery, typed, stop] {
                if (recovery)
                    keys->unlockWithRecoveryPhrase(RecoveryKey::normalisedRecoveryWords(typed), stop);
                else
                    keys->unlockWithPassphrase(typed, stop);
            };
            co_await background.run(work);
        };
        auto queued = choice_.keyQueue().submit<void>(std::move(operation));
        co_await queued;
    } catch (...) {
        unlockError = std::current_exception();
    }
    if (!*alive) co_return;
    if (unlockError) {
        auto refused = unlockRefusalText(unlockError);
        error.set(refused ? *refused : "couldn't unlock: " + readable(unlockError));
        busy.set(false);
        co_return;
    }
    // Outside the key queue: the recheck queues key work of its own.
    std::exception_ptr recheckError;
    try {
        auto rechecking = choice_.recheckEncryption(cloud);
        co_await rechecking;
    } catch (...) {
        recheckError = std::current_exception();
    }
    if (!*alive) co_return;
    if (recheckError) {
        error.set(cloud->name.get() + " is unlocked, but the other cloud couldn't follow: " + readable(recheckError));
        busy.set(false);
        co_return;
    }
    if (next_) next_();
    busy.set(false);
}

}  // namespace tarvel::app
