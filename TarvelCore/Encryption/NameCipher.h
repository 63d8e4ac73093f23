// What the store needs of the encryption code to read an encrypted drive: opening
// sealed names and sizes with the drive's name key, and the plain size of an
// encrypted file from its stored size.
//
// The encryption code implements it, one object per drive: a cipher that holds the
// drive's name key, or one without a key (a drive that is not encrypted, or still
// locked), which only answers plaintextSize. Implementations are immutable and safe
// to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel {

class NameCipher {
public:
    virtual ~NameCipher() = default;

    // Whether the cipher holds the drive's name key. Without it the store never calls
    // decName, decSize or openName.
    virtual bool hasNameKey() const = 0;

    // The plain name sealed in `sealed` under the name key and the names' label.
    // Throws when the text is not a valid seal, does not authenticate, or its bytes
    // are not UTF-8.
    virtual std::string decName(std::string_view sealed) const = 0;

    // The size sealed in a "tdSize" property under the name key and the sizes'
    // label. Throws when opening fails or the plain bytes are not exactly 8.
    virtual uint64_t decSize(std::string_view sealed) const = 0;

    // The plain bytes sealed in `sealed` under the name key and the names' label,
    // unchecked as text. Throws when the text is not base64url, is too short, or does
    // not authenticate.
    virtual std::string openName(std::string_view sealed) const = 0;

    // The plain length of an encrypted file whose stored size is `ciphertextSize`.
    // Throws for a size no encrypted file can have. Needs no key.
    virtual int64_t plaintextSize(int64_t ciphertextSize) const = 0;
};

}  // namespace tarvel
