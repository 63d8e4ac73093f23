/*
 * Builds a CryptoError's developer text once, when the error is made, so that what() can hand it
 * out later without allocating. Public construction takes a kind alone and stores index 0; a
 * failed segment goes through the static segmentAuthFailed, which passes its index to the private
 * constructor.
 */
#include "Encryption/CryptoError.h"

#include <stdexcept>

namespace tarvel {

namespace {
std::string describe(CryptoError::Kind kind, int64_t index) {
    using K = CryptoError::Kind;
    switch (kind) {
        case K::segmentAuthFailed: return "encryption: segment " + std::to_string(index) + " failed to authenticate";
        case K::unwrapFailed: return "encryption: wrapped key does not open";
        case K::nameAuthFailed: return "encryption: sealed name or size does not open";
        case K::badHeader: return "encryption: malformed file header";
        case K::badLength: return "encryption: impossible length";
        case K::badBase64: return "encryption: text is not base64url";
        case K::badPhrase: return "encryption: recovery phrase needs 24 known words";
        case K::badChecksum: return "encryption: recovery phrase checksum does not match";
        case K::kdfFailed: return "encryption: passphrase key derivation failed";
        case K::badBundle: return "encryption: unusable key bundle";
    }
    // Reached only by a value outside the enumeration; a new kind needs its own case above to get
    // a text.
    return "encryption: error";
}
}  // namespace

CryptoError::CryptoError(Kind kind) : CryptoError(kind, 0) {
    // Otherwise the text would blame segment 0, whichever one failed.
    if (kind == Kind::segmentAuthFailed) throw std::invalid_argument("segmentAuthFailed needs an index");
}

CryptoError::CryptoError(Kind kind, int64_t index) : kind_(kind), index_(index), what_(describe(kind, index)) {}

CryptoError CryptoError::segmentAuthFailed(int64_t index) { return CryptoError(Kind::segmentAuthFailed, index); }

}  // namespace tarvel
