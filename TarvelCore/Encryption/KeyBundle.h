// The key bundle that travels with an encrypted drive (as a small JSON file) and lets
// any of the user's machines recover the drive's master key.
//
// It holds the master key wrapped under the passphrase key and under the recovery
// key, the passphrase derivation's settings, and an X25519 pair whose private half is
// wrapped under the master key (so `opens` can tell whether a key belongs to the
// drive). It never holds a secret in the clear. Neither a new passphrase nor a new
// recovery phrase changes the master key, so files encrypted earlier stay readable.
//
// JSON: one object with "v", "kdf" {"alg", "ops", "mem", "salt"}, "mkByPass",
// "mkByRecovery", "reqPub", "reqPrivByMK"; all required with those types when read,
// unknown keys ignored (and dropped when written again). nlohmann::json keeps keys
// sorted, so dump() gives the file's compact sorted form.
// A plain value; every operation is a pure function of the bundle and its arguments
// (plus random bytes) and may run on any thread. create, unlock(Passphrase) and
// rewrapped each run the 64 MiB passphrase derivation once.
#pragma once

#include "Encryption/SecureBytes.h"
#include "Encryption/SymmetricKey.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel {

// Argument tags: a bundle unlocks with either, and the two must never be confused.
struct Passphrase {
    std::string_view text;
};
struct RecoveryPhrase {
    std::string_view text;
};

struct KeyBundle {
    struct KDF {
        std::string alg;
        int64_t ops = 0;
        int64_t mem = 0;
        std::string salt;  // base64url of 16 bytes
        friend bool operator==(const KDF&, const KDF&) = default;
    };

    // What create returns: the bundle, its master key, and the recovery phrase to
    // show the user once (afterwards the only form of the recovery entropy).
    struct Created;

    int64_t v = 0;
    KDF kdf;
    std::string mkByPass;      // base64url of wrap(passphrase key, master key)
    std::string mkByRecovery;  // base64url of wrap(recovery key, master key)
    std::string reqPub;        // base64url of the pair's raw public key
    std::string reqPrivByMK;   // base64url of wrap(master key, the pair's raw private key)

    static constexpr int64_t currentVersion = 1;
    static constexpr std::string_view kdfAlgorithm = "argon2id13";
    static constexpr int64_t kdfOps = 3;
    static constexpr int64_t kdfMem = 67108864;

    // A new master key, a new bundle for it, and its 24-word recovery phrase.
    // Throws CryptoError kdfFailed, or std::runtime_error from the cipher.
    static Created create(std::string_view passphrase);

    // The master key by passphrase. Throws CryptoError badBundle for any version or
    // derivation setting but 1 / argon2id13 / 3 / 64 MiB (before any derivation),
    // badBase64, kdfFailed (also for a salt that is not 16 bytes), badLength, or
    // unwrapFailed (wrong passphrase).
    SymmetricKey unlock(Passphrase passphrase) const;

    // The master key by recovery phrase (case and whitespace forgiven). Throws
    // CryptoError badPhrase, badChecksum, badBase64, badLength, or unwrapFailed (a
    // valid phrase of another drive). Checks neither the version nor the settings.
    SymmetricKey unlock(RecoveryPhrase phrase) const;

    // A copy with the master key wrapped under a new passphrase and a new salt; the
    // recovery wrapping and the pair are carried over. `mk` is not checked against
    // the bundle: unlock or check with `opens` first. Throws as create does.
    KeyBundle rewrapped(std::string_view newPassphrase, const SymmetricKey& mk) const;

    // Whether `mk` is this bundle's master key. Never throws: any problem is false.
    bool opens(const SymmetricKey& mk) const;

    friend bool operator==(const KeyBundle&, const KeyBundle&) = default;
};

struct KeyBundle::Created {
    KeyBundle bundle;
    SymmetricKey mk;
    SecureBytes recoveryPhrase;
};

void to_json(nlohmann::json& j, const KeyBundle& bundle);
// Throws nlohmann::json::exception for a missing key or a value of another type.
void from_json(const nlohmann::json& j, KeyBundle& bundle);
void to_json(nlohmann::json& j, const KeyBundle::KDF& kdf);
void from_json(const nlohmann::json& j, KeyBundle::KDF& kdf);

}  // namespace tarvel
