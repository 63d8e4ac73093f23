// One saved SFTP login: where the server is, who signs in and how, which folder is
// the drive and which host key the user trusted. Its JSON text is the token of the
// cloud's token session, so it lives in the secret store like every other sign-in.
//
// A plain value with value equality; copy it freely between threads. `unlocked`
// removes a key's passphrase in memory: no decrypted key ever touches the disk.
#pragma once

#include "CloudAccess/AuthSession.h"
#include "Platform/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

struct SFTPLogin {
    std::string host;  // as typed; an IPv6 address without brackets
    int64_t port = 22;
    std::string user;
    std::optional<std::string> password;
    std::optional<std::string> privateKey;  // OpenSSH text of an Ed25519 key; wins over the password
    std::optional<std::string> passphrase;  // of privateKey; empty means none
    std::string folder;                     // "", "~", "~/path", or any path
    std::string hostKey;                    // trusted key as OpenSSH public-key text; empty: none
    std::optional<SystemTime> since;        // when the user connected

    struct Parts {
        std::string user;
        std::string host;
        int64_t port = 22;
        friend bool operator==(const Parts&, const Parts&) = default;
    };

    // "user@host", "user@host:2222", "user@[2001:db8::5]:2200": the account's name.
    // Its form is part of the drive's root id, so it never changes.
    std::string email() const;
    // Reads a display name back; none without an "@".
    static std::optional<Parts> parts(std::string_view displayName);

    // The compact JSON form with sorted keys and "/" written "\/"; empty when it
    // cannot be encoded (a text that is not UTF-8).
    std::string encoded() const;
    // Throws AuthError signedOut when `json` is not a readable login.
    static SFTPLogin decoded(std::string_view json);
    // The saved login of `session`, or none (signed out, unreadable, any error).
    static std::optional<SFTPLogin> stored(AuthSession& session);
    // The sign-in record the login is saved under: both tokens are encoded(), and it
    // never expires.
    SignedIn signedIn() const;

    // `privateKey` without its passphrase, as OpenSSH private-key text, decrypted in
    // this process. Throws SFTPError badKey for a key it cannot read or a wrong
    // passphrase.
    static std::string unlocked(const std::string& privateKey, const std::string& passphrase);

    friend bool operator==(const SFTPLogin&, const SFTPLogin&) = default;
};

}  // namespace tarvel
