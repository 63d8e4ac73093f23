// Recovery phrases as a user types or pastes them: any text gives 32 bytes of
// entropy or a CryptoError (badPhrase, badChecksum); entropy that comes out writes
// back as a phrase that reads as the same entropy.
#include "Encryption/BIP39.h"
#include "Encryption/CryptoError.h"
#include "FuzzInput.h"

using namespace tarvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const SecureBytes entropy = BIP39::entropy(text);
        FUZZ_CHECK(entropy.size() == 32);
        FUZZ_CHECK(BIP39::entropy(BIP39::phrase(entropy).view()).view() == entropy.view());
    } catch (const CryptoError& e) {
        FUZZ_CHECK(e.kind() == CryptoError::Kind::badPhrase || e.kind() == CryptoError::Kind::badChecksum);
    }
    return 0;
}
