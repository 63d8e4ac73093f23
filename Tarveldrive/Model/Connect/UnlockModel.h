// The unlock screen's state: opening an encrypted cloud on this computer with the
// passphrase chosen elsewhere or the 24-word recovery phrase, then letting the other
// connected clouds settle against the newly unlocked one.
//
// Lives on the main queue (every member is called there) and is held by a
// shared_ptr: running work keeps it and its ports alive. The unlock runs through the application's
// key queue and its blocking part on the Background. `changed` runs after every
// change of the shown state.
#pragma once

#include "Tarveldrive/Model/Connect/KeySetup.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tarvel::app {

// What the unlock screen reaches beyond the key ports. The model implements it whole
// (CloudConnect::unlockPorts); the tests' fakes implement the same interface.
class UnlockPorts : public KeyPorts {
public:
    // The cloud to unlock (the given one, or the default connected cloud); none when
    // there is none.
    virtual std::optional<KeyCloud> target() = 0;
    // Lets every other connected cloud settle its encryption against the decided
    // ones (AppModel.recheckEncryption leaving the target out, through the key
    // queue itself); fails with the first error.
    virtual Task<void> recheckEncryption(const CloudID& leaveOut) = 0;
};

class UnlockModel : public std::enable_shared_from_this<UnlockModel> {
public:
    static std::shared_ptr<UnlockModel> make(std::shared_ptr<UnlockPorts> ports);
    UnlockModel(const UnlockModel&) = delete;
    UnlockModel& operator=(const UnlockModel&) = delete;

    std::function<void()> changed;

    bool useRecovery() const { return useRecovery_; }
    const std::string& text() const { return text_; }
    bool busy() const { return busy_; }
    const std::optional<std::string>& error() const { return error_; }
    // Switching modes empties the field and the message.
    void setUseRecovery(bool v);
    // Typing clears the message.
    void setText(std::string v);
    // Whether "unlock" is enabled: any text at all (spaces count) and not busy.
    bool canUnlock() const { return !text_.empty() && !busy_; }

    // Unlocks; runs `next` after a full success.
    void unlock(std::function<void()> next);

private:
    explicit UnlockModel(std::shared_ptr<UnlockPorts> ports) : ports_(std::move(ports)) {}
    Task<void> run(std::shared_ptr<UnlockModel> self, KeyCloud target, std::string text, bool recovery,
                   std::function<void()> next);
    void notify();

    std::shared_ptr<UnlockPorts> ports_;
    bool useRecovery_ = false;
    std::string text_;
    bool busy_ = false;
    std::optional<std::string> error_;
};

}  // namespace tarvel::app
