// Every connected account settles its end-to-end encryption by following an account
// that has decided: an undecided or locked account takes the first decided one's
// choice (no encryption, or its master key), in the order of the model's clouds.
//
// The rules:
//  - an account's state as the application sees it is the core's, except that the
//    core's `off` reads as `notSetUp` while the choice isn't settled on this computer
//    (Cloud::encryptionSettled), so a cloud never shows `off` before the user chose;
//  - settleEncryption: an `off` or `unlocked` account stays; otherwise each other connected,
//    signed-in cloud with keys whose state is `off` or `unlocked` is followed in turn
//    until one leaves this account decided;
//  - followEncryption: `notSetUp` and `locked` settle inside the key queue; `off` and
//    `unlocked` return at once without queueing;
//  - recheckEncryption (after an unlock): every other connected, signed-in cloud follows, in
//    order; the first error ends the walk;
//  - the cloud needing keys: the default connected cloud, then the connected ones,
//    the first with keys whose account row has no key file yet.
// The choice is remembered per account under "encryptionChosen.<cloud key>.<root id>".
//
// Confined to the main queue; the core's calls run on background. settleEncryption()
// must only run inside the key queue; followEncryption() and the screens queue it
// themselves.
#pragma once

#include "Tarveldrive/Model/App/Cloud.h"
#include "Tarveldrive/Model/Onboarding/KeyQueue.h"
#include "Tarveldrive/Model/Ports/KeyAccount.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class AppModel;

class EncryptionChoice {
public:
    using CloudRef = std::shared_ptr<Cloud>;

    // What the choice reaches of the application. The model implements it whole
    // (partsFor); the tests' fakes implement the same interface. Main queue only.
    class Parts {
    public:
        virtual ~Parts() = default;
        virtual Background& background() = 0;
        virtual Defaults& defaults() = 0;
        virtual KeyQueue& keyQueue() = 0;
        virtual std::vector<CloudRef> clouds() = 0;
        // None when no cloud is connected.
        virtual CloudRef defaultConnectedCloud() = 0;
        // The account's keys; null for a cloud without them.
        virtual std::shared_ptr<KeyAccount> keysOf(const Cloud& cloud) = 0;
    };

    explicit EncryptionChoice(std::shared_ptr<Parts> parts);
    // Over the running model: its clouds, defaults, background and key queue.
    // REQUIRES: the model outlives the choice.
    static std::shared_ptr<Parts> partsFor(AppModel& model);

    // "encryptionChosen.<cloud key>.<root id>"; none without an account row.
    static std::optional<std::string> chosenKey(const Cloud& cloud);
    void rememberEncryptionChoice(const Cloud& cloud);
    bool settled(const Cloud& cloud) const;

    Task<EncryptionState> state(CloudRef cloud);
    // REQUIRES: runs inside the key queue.
    Task<EncryptionState> settleEncryption(CloudRef cloud, EncryptionState known);
    Task<EncryptionState> followEncryption(CloudRef cloud, EncryptionState known);
    Task<void> recheckEncryption(CloudRef unlocked);
    CloudRef cloudNeedingKey() const;

    KeyQueue& keyQueue() const { return parts_->keyQueue(); }
    std::shared_ptr<KeyAccount> keysOf(const Cloud& cloud) const;
    Parts& parts() const { return *parts_; }

private:
    Task<EncryptionState> coreState(std::shared_ptr<KeyAccount> keys);

    std::shared_ptr<Parts> parts_;
};

}  // namespace tarvel::app
