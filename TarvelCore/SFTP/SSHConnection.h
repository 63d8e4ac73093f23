// One SSH connection (libssh) with the SFTP session on it, and the static steps the
// connect sheet and the drive run against a server: connect, probe the host key,
// show a key's fingerprint, and check the drive folder.
//
// Host keys are trusted on first use without a known-hosts file: the trusted key is
// the login's own `hostKey`, checked right after key exchange and before any
// credential is sent. libssh never reads ~/.ssh/config or a known-hosts file here,
// and the algorithm lists are fixed (AES-GCM, AES-128-CTR with SHA-2 MACs including
// the encrypt-then-MAC ones; curve25519 and NIST ECDH, group14; Ed25519, ECDSA and
// RSA host keys).
//
// SSHConnection is thread-safe: close() may be called from any thread and returns at
// once (it shuts the socket down; the SFTP sessions' I/O threads, one per channel,
// then end and every request fails). The free functions block their caller; they
// keep no state.
#pragma once

#include "Platform/Clock.h"
#include "SFTP/SFTPClient.h"
#include "SFTP/SFTPLogin.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace tarvel {

struct SSHSessionHandle;

class SSHConnection {
public:
    explicit SSHConnection(std::shared_ptr<SSHSessionHandle> session);
    ~SSHConnection();
    SSHConnection(const SSHConnection&) = delete;
    SSHConnection& operator=(const SSHConnection&) = delete;

    // Ends the connection (and the SFTP session on it) without waiting.
    void close();
    // False once closed, or once the connection failed or the server ended it.
    bool isOpen() const;

private:
    std::shared_ptr<SSHSessionHandle> session_;
};

// What a connect hands its caller, who owns both and closes them.
struct SFTPConnected {
    std::shared_ptr<SSHConnection> ssh;
    std::shared_ptr<SFTPClient> sftp;
};

// The result of a host-key probe, with the presented key as OpenSSH public-key text.
struct SFTPTrust {
    enum class Kind { known, fresh, changed };  // fresh: nothing saved before
    Kind kind;
    std::string key;
    friend bool operator==(const SFTPTrust&, const SFTPTrust&) = default;
};

// The folder check's answer: the folder's absolute path, and whether users other
// than the login's can write there.
struct SFTPFolderCheck {
    std::string folder;
    bool othersCanWrite = false;
    friend bool operator==(const SFTPFolderCheck&, const SFTPFolderCheck&) = default;
};

namespace SSHConnect {

// Opens a connection and its SFTP session for `login`. Throws SFTPError badKey
// (unusable key, before any traffic), unknownHostKey / hostKeyChanged (with the
// presented key), authFailed, unsupportedServer; TransportError cannotConnect when
// the server cannot be reached or the connection cannot be set up (15 s limit), and
// TransportError other ("resource unavailable") when the SFTP service does not start
// within a 15 s stall limit.
SFTPConnected connect(const SFTPLogin& login, Clock& clock = Clock::system());
// The server's host key, classified against `previous` (the login saved before for
// the same cloud). Never sends a credential. Throws what connect throws, except the
// host-key refusal it provokes.
SFTPTrust probe(const SFTPLogin& login, const std::optional<SFTPLogin>& previous);
// "SHA256:" + unpadded base64 of the key blob's SHA-256; the text itself when it is
// not "type base64".
std::string fingerprint(const std::string& publicKey);
// Connects and checks the drive folder: it must be a directory whose contents can be
// looked at. Throws SFTPError notAFolder or noAccess (naming the folder as typed),
// connect's errors, and the translated errors of the server (30 s stall limit).
SFTPFolderCheck check(const SFTPLogin& login, Clock& clock = Clock::system());
std::string resolve(const SFTPLogin& login, Clock& clock = Clock::system());

}  // namespace SSHConnect
}  // namespace tarvel
