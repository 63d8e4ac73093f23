// Test support: an SFTP sheet's ports scripted by a test. Unscripted, they are those
// of a server the drive has never had: no stored login, no other drives, nothing
// being reconnected, every folder name free, nothing to rename, no server to add
// like it, the system clock. A probe, a check, a key unlock or a connect the test
// did not script throws.
#pragma once

#include "Tarveldrive/Model/Connect/SftpConnectModel.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvel::testing {

struct ScriptedSftpPorts final : app::SftpConnectPorts {
    struct Script {
        std::function<std::optional<SFTPLogin>(const CloudID&)> storedLogin;
        std::function<SFTPTrust(const SFTPLogin&, const std::optional<SFTPLogin>&)> probe;
        std::function<SFTPFolderCheck(const SFTPLogin&)> check;
        std::function<std::string(const std::string& key, const std::string& passphrase)> unlockKey;
        std::function<std::optional<std::string>()> reconnecting;
        std::function<void()> addLike;
        std::function<void(const std::string&)> renameTopFolder;
        std::function<void(const SignedIn&)> connect;
    } script;
    app::Background& bg;

    explicit ScriptedSftpPorts(app::Background& background) : bg(background) {}

    app::Background& background() override { return bg; }
    std::optional<SFTPLogin> storedLogin(const CloudID& id) override {
        return script.storedLogin ? script.storedLogin(id) : std::nullopt;
    }
    SFTPTrust probe(const SFTPLogin& login, const std::optional<SFTPLogin>& previous) override {
        return scripted(script.probe, "probe")(login, previous);
    }
    SFTPFolderCheck check(const SFTPLogin& login) override { return scripted(script.check, "check")(login); }
    std::string unlockKey(const std::string& key, const std::string& passphrase) override {
        return scripted(script.unlockKey, "unlockKey")(key, passphrase);
    }
    std::optional<std::string> rootId(const CloudID&) override { return std::nullopt; }
    std::vector<app::SftpOtherDrive> others() override { return {}; }
    std::optional<std::string> reconnecting() override {
        return script.reconnecting ? script.reconnecting() : std::nullopt;
    }
    bool folderTaken(const std::string&) override { return false; }
    std::string displayName() override { return "sftp server"; }
    bool beingAdded() override { return true; }
    void renameTopFolder(const std::string& name) override {
        if (script.renameTopFolder) script.renameTopFolder(name);
    }
    void connect(const SignedIn& login) override { scripted(script.connect, "connect")(login); }
    std::optional<std::string> takeAddingLike() override { return std::nullopt; }
    void addLike() override {
        if (script.addLike) script.addLike();
    }
    void done() override {}
    app::WallTime now() override { return std::chrono::system_clock::now(); }

private:
    template <class F>
    static const F& scripted(const F& f, const char* what) {
        if (!f) throw std::logic_error(std::string("the test did not script ") + what);
        return f;
    }
};

// A new server's sheet: the cloud `cloud`, named "sftp server", the user field
// starting at `localUser`.
inline app::SftpSheetCloud newSftpServer(const CloudID& cloud, const std::string& localUser) {
    return app::SftpSheetCloud{cloud, "sftp server", std::nullopt, localUser};
}

}  // namespace tarvel::testing
