/*
 * Seals keys under other keys and derives new ones. wrap stores nonce, ciphertext and tag in one
 * string, and unwrap cuts it at the same places; passKey hashes a passphrase with libsodium, while
 * recoveryKey and nameKey both go through the OpenSSL HKDF in derive with their own label. unwrap,
 * passKey and derive write their secret output into SecureBytes rather than an ordinary string.
 */
#include "Encryption/TDKeys.h"

#include "Encryption/AesGcm.h"
#include "Encryption/CryptoError.h"
#include "Platform/SecureRandom.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include <memory>
#include <stdexcept>

namespace tarvel::TDKeys {

namespace {

// The passes and the memory size enter the hash, so changing either gives another key for the same
// passphrase and salt.
constexpr unsigned long long passOps = 3;
constexpr std::size_t passMem = 67108864;
constexpr std::size_t saltSize = 16;

void ensureSodium() {
    // Picks the fastest argon2 code for this CPU; safe to race, but run it once.
    static const bool ready = sodium_init() >= 0;
    if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

std::string random(std::size_t count) { return randomBytes(count); }

std::string wrap(const SymmetricKey& key, std::string_view data) {
    std::string out = random(AesGcm::nonceSize);
    // The nonce keeps the first 12 bytes and the sealed data goes behind it. A 32-byte key becomes
    // 12 + 32 + 16 = 60 bytes, the size the file header expects.
    out.resize(AesGcm::nonceSize + data.size() + AesGcm::tagSize);
    AesGcm::seal(key, reinterpret_cast<const unsigned char*>(out.data()), wrapLabel, data,
                 out.data() + AesGcm::nonceSize);
    return out;
}

SecureBytes unwrap(const SymmetricKey& key, std::string_view data) {
    // Guards the unsigned subtractions below. Exactly 28 bytes pass and stand for empty data.
    if (data.size() < wrapOverhead) throw CryptoError(CryptoError::Kind::badLength);
    std::string_view nonce = data.substr(0, AesGcm::nonceSize);
    std::string_view ciphertext = data.substr(AesGcm::nonceSize, data.size() - wrapOverhead);
    std::string_view tag = data.substr(data.size() - AesGcm::tagSize);
    SecureBytes plain(ciphertext.size());
    if (!AesGcm::open(key, reinterpret_cast<const unsigned char*>(nonce.data()), wrapLabel, ciphertext, tag,
                      plain.data()))
        throw CryptoError(CryptoError::Kind::unwrapFailed);
    return plain;
}

SymmetricKey passKey(std::string_view passphrase, std::string_view salt) {
    if (salt.size() != saltSize) throw CryptoError(CryptoError::Kind::kdfFailed);
    ensureSodium();
    // crypto_pwhash takes the salt without a length and reads this many bytes, so the size must
    // match.
    static_assert(crypto_pwhash_SALTBYTES == saltSize);
    SecureBytes out(SymmetricKey::byteCount);
    int rc = crypto_pwhash(out.bytes(), out.size(), passphrase.data(), passphrase.size(),
                           reinterpret_cast<const unsigned char*>(salt.data()), passOps, passMem,
                           crypto_pwhash_ALG_ARGON2ID13);
    // The usual cause is that the memory for the hash could not be allocated.
    if (rc != 0) throw CryptoError(CryptoError::Kind::kdfFailed);
    return SymmetricKey(std::move(out));
}

SymmetricKey derive(std::string_view key, std::string_view label) {
    struct KdfFree {
        void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
        void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
    };
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) throw std::runtime_error("hkdf: not available");
    std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) throw std::runtime_error("hkdf: no context");
    // No salt parameter: RFC 5869 then uses a hash-length string of zeros, which is
    // the same HMAC key as an empty salt.
    char digest[] = "SHA256";
    // The parameters point to the caller's bytes without copying them, so key, label and digest
    // must live until EVP_KDF_derive returns. A length of 0 for the digest makes OpenSSL measure
    // the string.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(key.data()), key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(label.data()), label.size()),
        OSSL_PARAM_construct_end(),
    };
    SecureBytes out(SymmetricKey::byteCount);
    if (EVP_KDF_derive(ctx.get(), out.bytes(), out.size(), params) != 1) throw std::runtime_error("hkdf: failed");
    return SymmetricKey(std::move(out));
}

SymmetricKey recoveryKey(const SecureBytes& entropy) { return derive(entropy.view(), recoveryLabel); }

SymmetricKey nameKey(const SymmetricKey& mk) { return derive(mk.data(), nameKeyLabel); }

}  // namespace tarvel::TDKeys
