/*
 * Seals short values into base64url text and opens them again. seal and open work on any bytes and
 * label; the name and size functions add their fixed label and, when opening, check the form of
 * the plaintext. A value therefore passes two tests on the way back: authentication, then shape.
 */
#include "Encryption/TDNames.h"

#include "Encryption/AesGcm.h"
#include "Encryption/Base64URL.h"
#include "Encryption/CryptoError.h"
#include "Encryption/TDKeys.h"
#include "Platform/UnicodeText.h"

#include <cstdint>

namespace tarvel::TDNames {

namespace {

constexpr std::size_t overhead = AesGcm::nonceSize + AesGcm::tagSize;

}  // namespace

std::string seal(std::string_view bytes, const SymmetricKey& key, std::string_view label) {
    std::string blob = TDKeys::random(AesGcm::nonceSize);
    // Grows the string behind the nonce for ciphertext and tag. A 5-byte name gives 33 bytes, or
    // 44 characters of text.
    blob.resize(overhead + bytes.size());
    AesGcm::seal(key, reinterpret_cast<const unsigned char*>(blob.data()), label, bytes,
                 blob.data() + AesGcm::nonceSize);
    return Base64URL::encode(blob);
}

std::string open(std::string_view text, const SymmetricKey& key, std::string_view label) {
    const std::string blob = Base64URL::decode(text);
    // Guards the unsigned subtractions below; 28 bytes are a sealed empty value.
    if (blob.size() < overhead) throw CryptoError(CryptoError::Kind::badLength);
    std::string_view all(blob);
    std::string_view ciphertext = all.substr(AesGcm::nonceSize, all.size() - overhead);
    std::string plain(ciphertext.size(), '\0');
    if (!AesGcm::open(key, reinterpret_cast<const unsigned char*>(all.data()), label, ciphertext,
                      all.substr(all.size() - AesGcm::tagSize), plain.data()))
        throw CryptoError(CryptoError::Kind::nameAuthFailed);
    return plain;
}

std::string encName(std::string_view name, const SymmetricKey& nameKey) { return seal(name, nameKey, nameLabel); }

std::string decName(std::string_view text, const SymmetricKey& nameKey) {
    std::string name = open(text, nameKey, nameLabel);
    // encName seals its input unchecked, so bytes that authenticate need not be UTF-8.
    if (!isValidUTF8(name)) throw CryptoError(CryptoError::Kind::nameAuthFailed);
    return name;
}

std::string encSize(uint64_t size, const SymmetricKey& nameKey) {
    char bytes[8];
    // Most significant byte first: 258 becomes six zeros, then 1 and 2.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(size >> (56 - 8 * i));
    return seal(std::string_view(bytes, 8), nameKey, sizeLabel);
}

uint64_t decSize(std::string_view text, const SymmetricKey& nameKey) {
    const std::string bytes = open(text, nameKey, sizeLabel);
    if (bytes.size() != 8) throw CryptoError(CryptoError::Kind::badLength);
    uint64_t size = 0;
    // Reading as unsigned char matters: a negative char would spread its sign bits over the higher
    // bytes.
    for (unsigned char c : bytes) size = (size << 8) | c;
    return size;
}

}  // namespace tarvel::TDNames
