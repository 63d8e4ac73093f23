// The one error of the encryption primitives: the file format, keys and wrapping,
// the recovery phrase, sealed names and sizes, and the key bundle.
//
// It carries a kind and, for a segment that failed to open, the segment's index. It
// has no user message of its own: callers say what failed in their own words (what()
// is a short developer text and never holds secret material). Errors of the cipher
// itself (OpenSSL refusing to seal) are std::runtime_error, not CryptoError.
// A plain value; safe to copy between threads.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tarvel {

class CryptoError : public std::exception {
public:
    enum class Kind {
        segmentAuthFailed,  // a segment of an encrypted file does not open
        unwrapFailed,       // a wrapped key does not open under the given key
        nameAuthFailed,     // a sealed name or size does not open, or a name is not UTF-8
        badHeader,          // an encrypted file's header is malformed
        badLength,          // an input is too short or has an impossible length
        badBase64,          // a text is not valid base64url
        badPhrase,          // a recovery phrase does not have 24 known words
        badChecksum,        // a recovery phrase's checksum does not match
        kdfFailed,          // the passphrase key cannot be derived
        badBundle,          // a key bundle cannot be used
    };

    // REQUIRES: kind is not segmentAuthFailed (use segmentAuthFailed(index)).
    explicit CryptoError(Kind kind);
    static CryptoError segmentAuthFailed(int64_t index);

    Kind kind() const { return kind_; }
    // The failed segment's index; 0 for every other kind.
    int64_t index() const { return index_; }
    const char* what() const noexcept override { return what_.c_str(); }

    friend bool operator==(const CryptoError& a, const CryptoError& b) {
        return a.kind_ == b.kind_ && a.index_ == b.index_;
    }

private:
    CryptoError(Kind kind, int64_t index);
    Kind kind_;
    int64_t index_ = 0;
    std::string what_;
};

}  // namespace tarvel
