/*
 * Forwards sealed names and sizes to TDNames together with the stored name key, which forMasterKey
 * derives once from the master key. Those calls fetch the key through key(), while plaintextSize
 * works from the length alone.
 */
#include "Encryption/DriveNameCipher.h"

#include "Encryption/CryptoError.h"
#include "Encryption/TDE1.h"
#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"

#include <stdexcept>

namespace tarvel {

DriveNameCipher DriveNameCipher::forMasterKey(const SymmetricKey& masterKey) {
    return DriveNameCipher(TDKeys::nameKey(masterKey));
}

const SymmetricKey& DriveNameCipher::key() const {
    // A logic_error and not a CryptoError: the caller should have asked hasNameKey first, and the
    // sealed data is not at fault.
    if (!nameKey_) throw std::logic_error("name cipher without a key");
    return *nameKey_;
}

std::string DriveNameCipher::decName(std::string_view sealed) const { return TDNames::decName(sealed, key()); }

uint64_t DriveNameCipher::decSize(std::string_view sealed) const { return TDNames::decSize(sealed, key()); }

std::string DriveNameCipher::openName(std::string_view sealed) const {
    return TDNames::open(sealed, key(), TDNames::nameLabel);
}

int64_t DriveNameCipher::plaintextSize(int64_t ciphertextSize) const { return TDE1::plaintextSize(ciphertextSize); }

}  // namespace tarvel
