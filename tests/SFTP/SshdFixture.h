// Test support: a private OpenSSH sshd on 127.0.0.1 with its own configuration, host
// key, port, PidFile and AuthorizedKeysFile in a temporary folder. It never touches
// the system's sshd or port 22. Logins: root with a fresh Ed25519 key (authorized in
// the fixture's own file), and a password user "tdsftp-test" for the cases that need
// a password or an ordinary user, created only when missing (tests run as root).
#pragma once

#include "SFTP/SFTPLogin.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tarvel::testing {

class SshdFixture {
public:
    static constexpr const char* kUser = "tdsftp-test";
    static constexpr const char* kPassword = "td-sftp-test-password-1";

    // `extraConfig` lines go at the end of sshd_config (e.g. "Ciphers ...").
    explicit SshdFixture(const std::string& extraConfig = "");
    ~SshdFixture();
    SshdFixture(const SshdFixture&) = delete;
    SshdFixture& operator=(const SshdFixture&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& folder() const { return folder_; }
    // The host key as OpenSSH public-key text ("ssh-ed25519 AAAA...").
    const std::string& hostKey() const { return hostKey_; }
    std::filesystem::path hostKeyPublicFile() const { return folder_ / "host_ed25519.pub"; }
    // root's private key (OpenSSH text), authorized by this sshd.
    const std::string& rootKey() const { return rootKey_; }
    // sshd's log so far.
    std::string log() const;

    // Logins against this server (trusting its host key).
    SFTPLogin rootLogin(int port = 0) const;
    SFTPLogin passwordLogin(int port = 0) const;

    // Restarts the server on the same port with a freshly made host key (a server
    // reinstalled or rebuilt), or with its first key again; returns the key now in use.
    const std::string& replaceHostKey();
    const std::string& restoreHostKey();

    // Runs a shell command; returns its standard output. Throws on a non-zero exit.
    static std::string run(const std::string& command);
    // A loopback TCP port free at the time of the call.
    static int freePort();

private:
    // Starts sshd with `hostKeyFile_` on `port_` (a free port when 0); throws when it
    // does not start.
    void start(const std::string& extraConfig);
    void stopServer();
    void restart(const std::string& keyFile);

    std::string extraConfig_;
    std::string hostKeyFile_ = "host_ed25519";
    std::filesystem::path folder_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string hostKey_;
    std::string rootKey_;
};

}  // namespace tarvel::testing
