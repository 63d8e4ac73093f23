// The settings window's connect actions where no test makes them real: each call
// recorded by name (and its cloud), nothing done.
#pragma once

#include "Tarveldrive/Model/Settings/SettingsPorts.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvel::app {

struct RecordingConnects final : SettingsConnects {
    std::vector<std::string> calls;
    void connect(const CloudID& id) override { calls.push_back("connect " + id.key()); }
    void addAccount(CloudProvider) override { calls.push_back("addAccount"); }
    void addServer() override { calls.push_back("addServer"); }
    void rename(const CloudID& id, const std::string& name) override { calls.push_back("rename " + id.key() + " " + name); }
    void signOut(const CloudID& id) override { calls.push_back("signOut " + id.key()); }
    std::optional<CloudID> reconnecting() override { return std::nullopt; }
    Subscription watchConnects(std::function<void()>) override { return Subscription(); }
    SignInHelp* signInHelp() override { return nullptr; }
    std::optional<std::string> reconnectMessage() override { return std::nullopt; }
    // No default cloud with a bootstrap: the card starts no key change.
    struct NoKeyOps final : KeyOps {
        bool available() override { return false; }
        Task<NewRecoveryKey> newRecoveryKey() override { throw std::logic_error("no key change here"); }
        Task<RewrapOutcome> changePassphrase(std::string) override { throw std::logic_error("no key change here"); }
        void showError(const std::string&, const std::string&) override {}
    };
    std::shared_ptr<KeyOps> keyOps() override { return std::make_shared<NoKeyOps>(); }
    void showRecoveryPhrase(const std::string&, std::weak_ptr<NewPhraseOwner>) override {
        calls.push_back("showRecoveryPhrase");
    }
    void turnOnEncryption() override { calls.push_back("turnOnEncryption"); }
    void keepEncryptionOff(std::function<void(std::optional<std::string>)>) override {
        calls.push_back("keepEncryptionOff");
    }
    void unlock() override { calls.push_back("unlock"); }
};

}  // namespace tarvel::app
