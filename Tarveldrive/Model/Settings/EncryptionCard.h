// The encryption card of the general pane (and the compact buttons of the setup
// checklist's encryption step): the state in one sentence, the action that fits it,
// and, while encryption is on here, a new recovery key and a new passphrase. Key
// changes run through the `KeyOps` port, which the application backs with its
// serialised key work and the operations that reach every cloud sharing the master
// key; the card turns their outcome into its busy flag, message line, new phrase and
// alerts, and hears back from the sheet that shows new words (`NewPhraseOwner`).
// Main queue only; not thread-safe. REQUIRES: the card outlives the operations it
// starts (the general pane keeps it while shown; the work itself goes on regardless).
#pragma once

#include "AccountBootstrap/AccountBootstrap.h"
#include "Tarveldrive/Model/Runtime/Observed.h"
#include "Tarveldrive/Model/Runtime/Task.h"
#include "Tarveldrive/Model/Settings/EncryptionStatus.h"
#include "Tarveldrive/Model/Settings/KeyRewrap.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

struct FileCounts {
    int64_t total = 0;
    int64_t encrypted = 0;
};

// The state sentence. `provider`: the default connected cloud's provider.
std::string encryptionStateText(const EncryptionStatus& status, FileCounts counts,
                                std::optional<CloudProvider> provider);

// The buttons `EncryptionActions` shows.
enum class EncryptionAction { tryAgain, unlock, keepOff, turnOn, stateWord };
struct EncryptionButtons {
    std::vector<EncryptionAction> actions;
    std::string keepOffTitle;  // "keep it off" in the card, "keep" in the checklist
    std::string stateWord;     // "on" or "checking…" (card only)
};
EncryptionButtons encryptionButtons(const EncryptionStatus& status, bool section);

// Whether "change" may be pressed.
bool canChangePassphrase(const std::string& pass1, const std::string& pass2, bool busy);

// The card's key changes. The program implements it whole (keyChangeOps); the tests'
// fakes implement the same interface.
class KeyOps {
public:
    virtual ~KeyOps() = default;
    // Whether the default cloud has a bootstrap (else the card starts no change).
    virtual bool available() = 0;
    // Each runs inside the serialised key work; they throw what the leader's change
    // throws.
    virtual Task<NewRecoveryKey> newRecoveryKey() = 0;
    virtual Task<RewrapOutcome> changePassphrase(std::string passphrase) = 0;
    // An alert: title and readable text.
    virtual void showError(const std::string& title, const std::string& text) = 0;
};

// What the sheet showing new recovery words tells the one who made them.
class NewPhraseOwner {
public:
    virtual ~NewPhraseOwner() = default;
    // The "saved" toggle was set or cleared.
    virtual void savedChanged(bool saved) = 0;
    // "done" (enabled once the words are marked saved).
    virtual void phraseDone() = 0;
    // The sheet was closed otherwise.
    virtual void phraseDismissed() = 0;
};

class EncryptionCard final : public NewPhraseOwner {
public:
    explicit EncryptionCard(std::shared_ptr<KeyOps> ops);
    ~EncryptionCard() override;

    Observed<bool> busy{false};
    Observed<std::optional<std::string>> message;
    Observed<std::optional<std::string>> newPhrase;
    Observed<bool> phraseSaved{false};

    static constexpr const char* regenerateTitle = "make a new recovery key?";
    static constexpr const char* regenerateMessage = "your old 24 words will stop working.";

    // "make new key" in the confirmation.
    void makeNewKey();
    // NewPhraseOwner: the sheet's toggle, its "done", and its other closes (the words
    // are no longer shown).
    void savedChanged(bool saved) override { phraseSaved.set(saved); }
    void phraseDone() override;
    void phraseDismissed() override { newPhrase.set(std::nullopt); }
    // "change"; the fields are cleared on success through `clearFields`.
    void changePassphrase(const std::string& pass1, std::function<void()> clearFields);

private:
    // Runs one key change: busy until it ends, an alert titled `failedTitle` and then
    // `failed` when it fails, `succeeded` with its outcome otherwise; nothing once the
    // card is gone.
    template <class T>
    Task<void> report(std::function<Task<T>()> work, std::string failedTitle, std::function<void(T&)> succeeded,
                      std::function<void(std::exception_ptr)> failed = {});
    Task<void> runNewKey();
    Task<void> runChange(std::string pass, std::function<void()> clearFields);

    std::shared_ptr<KeyOps> ops_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
