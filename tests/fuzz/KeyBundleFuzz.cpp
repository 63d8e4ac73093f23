// The key bundle as read from a drive's key file: any JSON decodes to a bundle or
// fails with nlohmann::json::exception; a decoded bundle writes back to itself and
// refuses keys and phrases with a CryptoError, never anything worse. The passphrase
// path is tried only where the settings are refused before the 64 MiB derivation.
#include "Encryption/BIP39.h"
#include "Encryption/CryptoError.h"
#include "Encryption/KeyBundle.h"
#include "FuzzInput.h"
#include "Platform/JsonInput.h"

#include <nlohmann/json.hpp>

using namespace tarvel;
using tarvel::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const nlohmann::json json = JsonInput::parseOrDiscarded(in.rest());
    if (json.is_discarded()) return 0;
    KeyBundle bundle;
    try {
        bundle = json.get<KeyBundle>();
    } catch (const nlohmann::json::exception&) {
        return 0;
    }
    FUZZ_CHECK(nlohmann::json(bundle).get<KeyBundle>() == bundle);

    static const SymmetricKey someKey(std::string(32, '\x55'));
    FUZZ_CHECK(!bundle.opens(someKey));  // never throws; no bundle here is made with it
    static const SecureBytes phrase = BIP39::phrase(SecureBytes(std::string(32, '\x66')));
    try {
        bundle.unlock(RecoveryPhrase{phrase.view()});
    } catch (const CryptoError&) {
    }
    const bool derives = bundle.v == KeyBundle::currentVersion && bundle.kdf.alg == KeyBundle::kdfAlgorithm &&
                         bundle.kdf.ops == KeyBundle::kdfOps && bundle.kdf.mem == KeyBundle::kdfMem;
    if (!derives) {
        try {
            bundle.unlock(Passphrase{"passphrase"});
            FUZZ_CHECK(!"unusable settings unlocked");
        } catch (const CryptoError& e) {
            FUZZ_CHECK(e.kind() == CryptoError::Kind::badBundle);
        }
    }
    return 0;
}
