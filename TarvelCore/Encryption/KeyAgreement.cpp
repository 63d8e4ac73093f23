/*
 * Makes X25519 pairs: generate draws 32 random bytes as the private key, and publicKey has OpenSSL
 * compute the matching public half, for a new key or one the caller already holds.
 */
#include "Encryption/KeyAgreement.h"

#include "Platform/SecureRandom.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace tarvel::KeyAgreement {

namespace {
constexpr std::size_t keySize = 32;
}

KeyPair generate() {
    SecureBytes priv(keySize);
    fillRandom(priv.data(), priv.size());
    // Derived before the return, which moves priv away.
    std::string pub = publicKey(priv);
    return KeyPair{std::move(priv), std::move(pub)};
}

std::string publicKey(const SecureBytes& privateKey) {
    struct PkeyFree {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    // OpenSSL clamps the scalar itself and wipes its copy when the key is freed.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.bytes(), privateKey.size()));
    if (!key) throw std::runtime_error("x25519: private key refused");
    std::string pub(keySize, '\0');
    // Goes in as the room in pub and comes back as the number of bytes written, so a result
    // shorter than 32 is caught below.
    std::size_t length = pub.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &length) != 1 ||
        length != keySize)
        throw std::runtime_error("x25519: no public key");
    return pub;
}

}  // namespace tarvel::KeyAgreement
