/*
 * Wipes with a call the compiler may not drop as a dead store, and compares equal-sized secrets
 * without stopping at the first difference.
 */
#include "Encryption/SecureBytes.h"

#include <openssl/crypto.h>

namespace tarvel {

void detail::wipe(void* p, std::size_t n) {
    if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

bool operator==(const SecureBytes& a, const SecureBytes& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tarvel
