// Sealed names and sizes as cloud records carry them (file names, a property):
// opening hostile text fails with a CryptoError and nothing else, and what is sealed
// here opens to itself.
#include "Encryption/CryptoError.h"
#include "Encryption/TDNames.h"
#include "FuzzInput.h"

using namespace tarvel;
using tarvel::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const SymmetricKey key(std::string(32, '\x77'));
    FuzzInput in(data, size);
    const auto number = in.take<uint64_t>();
    const std::string_view text = in.rest();
    try {
        TDNames::decName(text, key);
    } catch (const CryptoError&) {
    }
    try {
        TDNames::decSize(text, key);
    } catch (const CryptoError&) {
    }
    try {
        TDNames::open(text, key, "");
    } catch (const CryptoError&) {
    }
    FUZZ_CHECK(TDNames::open(TDNames::seal(text, key, "label"), key, "label") == text);
    FUZZ_CHECK(TDNames::decSize(TDNames::encSize(number, key), key) == number);
    return 0;
}
