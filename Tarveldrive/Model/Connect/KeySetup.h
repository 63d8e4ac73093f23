// The key set-up model: the passphrase pair, making new keys away from the main
// queue, committing them to the cloud that needs a key and letting every other
// connected cloud follow (one passphrase and one recovery phrase open them all), and
// choosing no encryption. A commit that succeeded in a run that failed later is
// remembered, so "continue" again never commits a second bundle to that account.
//
// Lives on the main queue (every member is called there) and is held by a
// shared_ptr: running work keeps it and its ports alive. Blocking key work runs on
// the Background, the commit through the application's key queue (`keyWork`), so it
// never overlaps another key operation. `changed` runs after every change of the
// shown state.
#pragma once

#include "Tarveldrive/Model/Connect/KeyCloud.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

// What the key screens reach of the application. The model implements it whole over
// the application model (CloudConnect::keyPorts); the tests' fakes implement the
// same interface. Main queue only, except makeKeys.
class KeyPorts {
public:
    virtual ~KeyPorts() = default;
    virtual Background& background() = 0;
    virtual Defaults& defaults() = 0;
    // The connected clouds in the model's order.
    virtual std::vector<KeyCloud> clouds() = 0;
    // The id of the model's default connected cloud, none when there is none.
    virtual std::optional<CloudID> defaultCloud() = 0;
    // Runs key work after every key operation already queued (the application's key
    // queue).
    virtual Task<void> keyWork(std::function<Task<void>()> work) = 0;
    // Makes a new key set; blocking (the passphrase derivation): called on the
    // Background.
    virtual PendingKeys makeKeys(const std::string& passphrase) = 0;
    // The shared error alert.
    virtual void showError(const std::string& title, const std::string& text) = 0;
};

// The first connected cloud with a bootstrap and no key file, the default cloud
// first; none when every one has a key.
std::optional<KeyCloud> cloudNeedingKey(KeyPorts& ports);

class KeySetup : public std::enable_shared_from_this<KeySetup> {
public:
    static constexpr size_t minimumCharacters = 8;

    static std::shared_ptr<KeySetup> make(std::shared_ptr<KeyPorts> ports);
    KeySetup(const KeySetup&) = delete;
    KeySetup& operator=(const KeySetup&) = delete;

    std::function<void()> changed;

    std::string pass1;
    std::string pass2;
    bool saved = false;
    bool busy() const { return busy_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<PendingKeys>& pending() const { return pending_; }
    // The 24 words of the pending keys, "" when there are none.
    std::string recoveryPhrase() const;
    // Whether a commit of the shown keys already went through (a later step failed).
    bool partlyCommitted() const { return committed_.has_value(); }

    // At least 8 user-perceived characters, and the second entry canonically equal to
    // the first: the same rule the hint explains.
    bool canCreate() const;
    // The live hint under the two fields; none when nothing needs saying.
    std::optional<std::string> hint() const;
    void makeKeys();
    // Commits the pending keys, lets the other clouds follow, then runs `then`.
    void commitKeys(std::function<void()> then);
    // Chooses no encryption for every connected cloud without a key file, through the
    // key queue; blocking calls run on the Background.
    Task<void> skipEncryption();

private:
    explicit KeySetup(std::shared_ptr<KeyPorts> ports) : ports_(std::move(ports)) {}
    struct Committed {
        std::string phrase;
        std::shared_ptr<KeyAccount> to;
    };
    Task<void> makeTask(std::shared_ptr<KeySetup> self, std::string passphrase);
    Task<void> commit(std::shared_ptr<KeySetup> self, KeyCloud target, std::shared_ptr<KeyAccount> alreadyCommitted,
                      std::function<void()> then);
    Task<void> chooseNoEncryption();
    void notify();

    std::shared_ptr<KeyPorts> ports_;
    bool busy_ = false;
    std::optional<std::string> error_;
    std::optional<PendingKeys> pending_;
    std::optional<Committed> committed_;
};

}  // namespace tarvel::app
