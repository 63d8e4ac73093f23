// What the key screens' controls do: the live hint under the two passphrase fields,
// when "create my key" and "continue" are enabled, the recovery words as the grid
// shows them, and the unlock screen's procedure with its error texts.
//
// Lengths are user-perceived characters (an emoji counts one); two passphrases are
// equal when canonically equal. The unlock runs as one key operation; bringing the
// other clouds along runs after it has returned, outside the key queue, because it
// queues key work of its own.
//
// Pure functions, and UnlockScreen confined to the main queue.
#pragma once

#include "Tarveldrive/Model/Onboarding/EncryptionChoice.h"
#include "Tarveldrive/Model/Runtime/Observed.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::app {

// The hint under the passphrase fields; none when nothing needs saying.
std::optional<std::string> passphraseHint(std::string_view pass1, std::string_view pass2);
bool createKeyEnabled(std::string_view pass1, std::string_view pass2, bool busy);
bool continueEnabled(bool saved, bool busy);
class UnlockScreen {
public:
    using CloudRef = std::shared_ptr<Cloud>;

    // `cloud` null: the default connected cloud. `next` runs once unlocked.
    UnlockScreen(EncryptionChoice& choice, CloudRef cloud, std::function<void()> next);

    Observed<bool> useRecovery{false};
    Observed<std::string> text;
    Observed<bool> busy{false};
    Observed<std::optional<std::string>> error;

    void setUseRecovery(bool recovery);
    void edit(std::string value);
    bool unlockEnabled() const { return !text.get().empty() && !busy.get(); }
    // Starts the unlock (see the contract above).
    void unlock();

private:
    Task<void> run(CloudRef cloud, bool recovery, std::string typed);

    EncryptionChoice& choice_;
    CloudRef cloud_;
    std::function<void()> next_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

public:
    ~UnlockScreen() { *alive_ = false; }
};

}  // namespace tarvel::app
