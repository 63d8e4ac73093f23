/*
 * Creates, opens and rewraps the record that keeps one master key under two independent keys.
 * create wraps a random master key under a key from the passphrase and a fresh salt, and again
 * under a key from random entropy, which it returns as words. Each unlock rebuilds its own
 * wrapping key and unwraps its own field; rewrapped replaces only the passphrase side. The JSON
 * functions check types but not values, so settings and key texts are judged when they are used.
 */
#include "Encryption/KeyBundle.h"

#include "Encryption/BIP39.h"
#include "Encryption/Base64URL.h"
#include "Encryption/CryptoError.h"
#include "Encryption/KeyAgreement.h"
#include "Encryption/TDKeys.h"
#include "Platform/SecureRandom.h"

#include <nlohmann/json.hpp>

namespace tarvel {

namespace {

constexpr std::size_t entropySize = 32;
constexpr std::size_t saltSize = 16;

// create and rewrapped both record their settings here, from the same constants that unlock
// compares against, so the two sides cannot drift apart.
KeyBundle::KDF currentKDF(std::string_view salt) {
    return KeyBundle::KDF{std::string(KeyBundle::kdfAlgorithm), KeyBundle::kdfOps, KeyBundle::kdfMem,
                          Base64URL::encode(salt)};
}

// The text of a key wrapped under another.
std::string wrapped(const SymmetricKey& under, std::string_view key) {
    // JSON strings must be valid UTF-8, which raw wrapped bytes are not in general, so the
    // bundle's fields hold text.
    return Base64URL::encode(TDKeys::wrap(under, key));
}

// Integers must be JSON integers: 1.5 is no version.
int64_t integerAt(const nlohmann::json& j, const char* key) {
    const nlohmann::json& value = j.at(key);
    // Converting without this test would cut 1.5 down to 1, which unlock would take for the
    // current version.
    if (!value.is_number_integer())
        throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" must be an integer", &value);
    return value.get<int64_t>();
}

}  // namespace

KeyBundle::Created KeyBundle::create(std::string_view passphrase) {
    SymmetricKey mk = SymmetricKey::random();
    SecureBytes entropy(entropySize);
    fillRandom(entropy.data(), entropy.size());
    const std::string salt = TDKeys::random(saltSize);
    const KeyAgreement::KeyPair pair = KeyAgreement::generate();

    KeyBundle bundle;
    bundle.v = currentVersion;
    bundle.kdf = currentKDF(salt);
    bundle.mkByPass = wrapped(TDKeys::passKey(passphrase, salt), mk.data());
    bundle.mkByRecovery = wrapped(TDKeys::recoveryKey(entropy), mk.data());
    bundle.reqPub = Base64URL::encode(pair.publicKey);
    bundle.reqPrivByMK = wrapped(mk, pair.privateKey.view());
    SecureBytes phrase = BIP39::phrase(entropy);
    // The moves hand the secret buffers to the caller without copying; the entropy and private key
    // left behind are wiped as this returns.
    return Created{std::move(bundle), std::move(mk), std::move(phrase)};
}

SymmetricKey KeyBundle::unlock(Passphrase passphrase) const {
    // Refuse unknown settings before spending a 64 MiB derivation on them.
    if (v != currentVersion || kdf.alg != kdfAlgorithm || kdf.ops != kdfOps || kdf.mem != kdfMem)
        throw CryptoError(CryptoError::Kind::badBundle);
    // The derivation takes the raw salt bytes, as it did in create, and not their text.
    const std::string salt = Base64URL::decode(kdf.salt);
    const SymmetricKey pk = TDKeys::passKey(passphrase.text, salt);
    return SymmetricKey(TDKeys::unwrap(pk, Base64URL::decode(mkByPass)));
}

SymmetricKey KeyBundle::unlock(RecoveryPhrase phrase) const {
    const SecureBytes entropy = BIP39::entropy(phrase.text);
    const SymmetricKey rk = TDKeys::recoveryKey(entropy);
    return SymmetricKey(TDKeys::unwrap(rk, Base64URL::decode(mkByRecovery)));
}

KeyBundle KeyBundle::rewrapped(std::string_view newPassphrase, const SymmetricKey& mk) const {
    const std::string salt = TDKeys::random(saltSize);
    const SymmetricKey pk = TDKeys::passKey(newPassphrase, salt);
    KeyBundle copy = *this;
    // Salt and wrapping must change together: the old mkByPass opens only with the key derived
    // from the old salt.
    copy.kdf = currentKDF(salt);
    copy.mkByPass = wrapped(pk, mk.data());
    return copy;
}

bool KeyBundle::opens(const SymmetricKey& mk) const {
    try {
        // Only authentication matters, so the unwrapped private key is dropped. Text that is not
        // base64url also ends as false, because decode throws a CryptoError.
        TDKeys::unwrap(mk, Base64URL::decode(reqPrivByMK));
        return true;
    } catch (const CryptoError&) {
        return false;
    }
}

void to_json(nlohmann::json& j, const KeyBundle::KDF& kdf) {
    j = nlohmann::json{{"alg", kdf.alg}, {"ops", kdf.ops}, {"mem", kdf.mem}, {"salt", kdf.salt}};
}

void from_json(const nlohmann::json& j, KeyBundle::KDF& kdf) {
    j.at("alg").get_to(kdf.alg);
    kdf.ops = integerAt(j, "ops");
    kdf.mem = integerAt(j, "mem");
    j.at("salt").get_to(kdf.salt);
}

void to_json(nlohmann::json& j, const KeyBundle& bundle) {
    j = nlohmann::json{
        {"v", bundle.v},
        {"kdf", bundle.kdf},
        {"mkByPass", bundle.mkByPass},
        {"mkByRecovery", bundle.mkByRecovery},
        {"reqPub", bundle.reqPub},
        {"reqPrivByMK", bundle.reqPrivByMK},
    };
}

void from_json(const nlohmann::json& j, KeyBundle& bundle) {
    // Fields are filled in order, so a throw part way leaves bundle partly overwritten.
    bundle.v = integerAt(j, "v");
    j.at("kdf").get_to(bundle.kdf);
    j.at("mkByPass").get_to(bundle.mkByPass);
    j.at("mkByRecovery").get_to(bundle.mkByRecovery);
    j.at("reqPub").get_to(bundle.reqPub);
    j.at("reqPrivByMK").get_to(bundle.reqPrivByMK);
}

}  // namespace tarvel
