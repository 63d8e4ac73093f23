/*
 * Draws a new key straight into a wiping buffer and moves it in, leaving no stray copy.
 */
#include "Encryption/SymmetricKey.h"

#include "Platform/SecureRandom.h"

namespace tarvel {

SymmetricKey SymmetricKey::random() {
    SecureBytes bytes(byteCount);
    fillRandom(bytes.data(), bytes.size());
    return SymmetricKey(std::move(bytes));
}

}  // namespace tarvel
