/*
 * Checks that names and sizes sealed into base64url text under a name key come back unchanged, and
 * that altered, foreign or malformed text is refused with a definite CryptoError kind. Names and
 * sizes share one sealing step and differ in their label, so neither opens as the other. Some
 * refusal cases call seal directly to make text that authenticates but holds a payload the decoder
 * must still reject.
 */
#include "Encryption/Base64URL.h"
#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace tarvel {
namespace {

using testing::keyOf;
using K = CryptoError::Kind;

class TDNamesTest : public ::testing::Test {
protected:
    const SymmetricKey nameKey = TDKeys::nameKey(keyOf('m'));
};

TEST_F(TDNamesTest, NamesRoundTripAsFreshTexts) {
    // The explicit length of 10 keeps the bytes after the embedded NUL; a plain literal would stop
    // at "nul".
    for (const std::string& name : std::vector<std::string>{"", "report.pdf", "Fotos f\xc3\xbcr Oma \xf0\x9f\x93\xb7.jpg", std::string("nul\0inside", 10),
                             std::string(255, 'n')}) {
        const std::string a = TDNames::encName(name, nameKey);
        // A 12-byte nonce and a 16-byte tag add 28 bytes, so the 255-byte name seals to 283.
        EXPECT_EQ(Base64URL::decode(a).size(), name.size() + 28);
        EXPECT_EQ(a.find_first_of("=+/"), std::string::npos);
        EXPECT_NE(a, TDNames::encName(name, nameKey)) << "every seal draws a fresh nonce";
        EXPECT_EQ(TDNames::decName(a, nameKey), name);
    }
}

TEST_F(TDNamesTest, SizesRoundTripIn48Characters) {
    for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{4194305}, UINT64_MAX}) {
        const std::string text = TDNames::encSize(size, nameKey);
        // The size is sealed as 8 fixed bytes: 8 + 28 = 36, which base64url turns into 48
        // characters without padding, whatever the value.
        EXPECT_EQ(text.size(), 48u);
        EXPECT_EQ(TDNames::decSize(text, nameKey), size);
    }
    // Big-endian inside the seal.
    EXPECT_EQ(TDNames::open(TDNames::encSize(0x0102030405060708, nameKey), nameKey, TDNames::sizeLabel),
              "\x01\x02\x03\x04\x05\x06\x07\x08");
}

TEST_F(TDNamesTest, RefusesWhatDoesNotOpen) {
    const std::string name = TDNames::encName("taxes.xlsx", nameKey);
    const std::string size = TDNames::encSize(1234, nameKey);
    std::string altered = Base64URL::decode(name);
    // Byte 14 is past the nonce, in the third byte of the ciphertext.
    altered[14] ^= 0x01;

    // The order of checks shows in the kinds. A 10-byte name opened as a size gives
    // nameAuthFailed, not badLength, so authentication comes before the payload length; the 7-byte
    // size authenticates and only then fails on length. Invalid UTF-8 is reported like a failed
    // seal.
    struct Case {
        const char* what;
        std::function<void()> body;
        CryptoError expected;
    } cases[] = {
        {"a name opened as a size", [&] { TDNames::decSize(name, nameKey); }, err(K::nameAuthFailed)},
        {"a size opened as a name", [&] { TDNames::decName(size, nameKey); }, err(K::nameAuthFailed)},
        {"another drive's name key", [&] { TDNames::decName(name, TDKeys::nameKey(keyOf('o'))); },
         err(K::nameAuthFailed)},
        {"an altered byte", [&] { TDNames::decName(Base64URL::encode(altered), nameKey); }, err(K::nameAuthFailed)},
        {"a name that is not UTF-8",
         [&] { TDNames::decName(TDNames::seal("bad\xff", nameKey, TDNames::nameLabel), nameKey); },
         err(K::nameAuthFailed)},
        {"an encoded surrogate",
         [&] { TDNames::decName(TDNames::seal("\xed\xa0\x80", nameKey, TDNames::nameLabel), nameKey); },
         err(K::nameAuthFailed)},
        {"a size of 7 bytes", [&] { TDNames::decSize(TDNames::seal("1234567", nameKey, TDNames::sizeLabel), nameKey); },
         err(K::badLength)},
        {"fewer than 28 bytes", [&] { TDNames::decName(Base64URL::encode(std::string(27, 'x')), nameKey); },
         err(K::badLength)},
        {"not base64url", [&] { TDNames::decName("abc!def", nameKey); }, err(K::badBase64)},
        {"not base64url, as a size", [&] { TDNames::decSize("Q", nameKey); }, err(K::badBase64)},
    };
    for (const Case& c : cases) EXPECT_EQ(cryptoErrorOf(c.body), c.expected) << c.what;
}

}  // namespace
}  // namespace tarvel
