// The application's one summary of end-to-end encryption across the connected
// clouds: the state to show (none while undetermined), the cloud to unlock, the
// signed-out cloud that holds the key, and whether declining encryption may still be
// offered. A check runs only when asked for, one at a time: requests that arrive
// while one runs share it and cause at most one more run after it.
//
// It reaches the clouds through `EncryptionChecks` (the model's cloud list, its
// reads of the core and its serialised key work), which the program implements and
// tests fake.
// Observed fields notify only on change; the summary fields are set together, after
// the last suspension of a check, `state` last (an observer of it sees the rest new). Main queue only; not thread-safe.
// REQUIRES: it outlives every refresh it runs (the model keeps it for the process).
#pragma once

#include "AccountBootstrap/AccountBootstrap.h"
#include "Tarveldrive/Model/App/Cloud.h"
#include "Tarveldrive/Model/Runtime/Observed.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

// What the summary needs of the program; implemented whole by it and by the tests.
class EncryptionChecks {
public:
    virtual ~EncryptionChecks() = default;
    // Every cloud, connected or not, in the model's order.
    virtual std::vector<std::shared_ptr<Cloud>> clouds() = 0;
    virtual std::shared_ptr<Cloud> defaultConnectedCloud() = 0;
    // Whether a Google Drive or Dropbox connect is running.
    virtual bool connectRunning() = 0;
    // The cloud's state as its bootstrap reads it (core work; may throw).
    virtual Task<EncryptionState> readState(std::shared_ptr<Cloud> cloud) = 0;
    // Whether this computer recorded the cloud's choice.
    virtual bool settled(const Cloud& cloud) = 0;
    // Settles an undecided cloud from the others, through the serialised key work.
    virtual Task<EncryptionState> settleEncryption(std::shared_ptr<Cloud> cloud) = 0;
    // The readable text of a failure.
    virtual std::string readable(std::exception_ptr error) = 0;
    // After a refresh: whether to mount (a cloud connected, the drive not mounted, no
    // update installing, ready to mount), and the detached mount.
    virtual bool shouldMount() = 0;
    virtual void startMount() = 0;
};

class EncryptionStatus {
public:
    // REQUIRES: `checks` outlives the summary.
    explicit EncryptionStatus(EncryptionChecks& checks);
    EncryptionStatus(const EncryptionStatus&) = delete;
    EncryptionStatus& operator=(const EncryptionStatus&) = delete;

    Observed<std::optional<EncryptionState>> state;
    Observed<std::shared_ptr<Cloud>> lockedCloud;
    Observed<std::optional<std::string>> loadError;
    Observed<bool> canKeepOff{false};
    Observed<std::shared_ptr<Cloud>> keyHolderOut;
    Observed<bool> checkFailed{false};

    // Asks for a fresh check; ends when the run in flight (and the one more it may
    // owe) has ended. Never fails.
    Task<void> refresh();
    bool running() const { return running_; }
    // Whether some connected cloud's encryption is locked on this computer: the clouds
    // read one after the other, a cloud whose read fails counting as not locked (the
    // summary instead fails as a whole on one unreadable cloud). Never fails.
    Task<bool> someCloudLocked();

    // "reconnect <name> <place> first: it holds your key."
    static std::string keyHolderMessage(const Cloud& cloud, const std::string& place);
    // "this computer needs your passphrase or recovery key[ for <name>]."
    std::string lockedText() const;

private:
    struct Waiter {
        EncryptionStatus& status;
        bool await_ready() const noexcept { return !status.running_; }
        void await_suspend(std::coroutine_handle<> h) { status.waiters_.push_back(h); }
        void await_resume() const noexcept {}
    };
    Task<void> runChecks();
    Task<void> check();
    void finish();

    EncryptionChecks& checks_;
    bool running_ = false;
    bool again_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace tarvel::app
