/*
 * Exercises the encryption primitives and the key handling built on them: AES-GCM sealing,
 * labelled key derivation, X25519 pairs, key wrapping and passphrase keys. Where a fixed answer
 * exists, the output is compared with it in hex; elsewhere a value is sealed, opened again and
 * compared, and refusals are told apart by their CryptoError kind. Tests that need predictable
 * random bytes declare a CountingRandom before the call that draws them.
 */
#include "Encryption/AesGcm.h"
#include "Encryption/Base64URL.h"
#include "Encryption/KeyAgreement.h"
#include "Encryption/TDKeys.h"
#include "Encryption/TDNames.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace tarvel {
namespace {

using testing::hex;
using testing::keyOf;
using K = CryptoError::Kind;

TEST(AesGcmTest, KnownAnswersWithZeroKeyAndNonce) {
    const SymmetricKey key(std::string(32, '\0'));
    const unsigned char nonce[12] = {};
    struct Case {
        std::string plain;
        const char* ciphertext;
        const char* tag;
    } cases[] = {
        {"", "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {std::string(16, '\0'), "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    };
    for (const Case& c : cases) {
        // Sealed output is the ciphertext followed by a 16-byte tag, so the caller provides 16
        // bytes for the empty plaintext and 32 for the 16-byte one.
        std::string sealed(c.plain.size() + 16, '\0');
        AesGcm::seal(key, nonce, "", c.plain, sealed.data());
        EXPECT_EQ(hexEncode(sealed), std::string(c.ciphertext) + c.tag);

        // Filled with 0x55 because the second plaintext is all zeros: an open that returned true
        // without writing would otherwise still compare equal.
        std::string opened(c.plain.size(), '\x55');
        ASSERT_TRUE(AesGcm::open(key, nonce, "", std::string_view(sealed).substr(0, c.plain.size()),
                                 std::string_view(sealed).substr(c.plain.size()), opened.data()));
        EXPECT_EQ(opened, c.plain);
    }
}

TEST(AesGcmTest, FailedOpenLeavesNoPlaintextAndShortKeysNeverSeal) {
    const SymmetricKey key = keyOf('k');
    const unsigned char nonce[12] = {1};
    const std::string plain = "attack at dawn, bring snacks";
    std::string sealed(plain.size() + 16, '\0');
    AesGcm::seal(key, nonce, "ad", plain, sealed.data());

    std::string_view ct = std::string_view(sealed).substr(0, plain.size());
    std::string_view tag = std::string_view(sealed).substr(plain.size());
    std::string out(plain.size(), '\0');
    // Key, nonce, ciphertext and tag are all right here. Only the associated data differs, and the
    // tag covers it, so open has to return false.
    EXPECT_FALSE(AesGcm::open(key, nonce, "other ad", ct, tag, out.data()));
    EXPECT_EQ(out, std::string(plain.size(), '\0')) << "unauthenticated plaintext must be wiped";
    // A 16-byte key is refused in both directions but reported differently: open returns false,
    // just as for a bad tag, while seal throws.
    EXPECT_FALSE(AesGcm::open(SymmetricKey(std::string(16, 'k')), nonce, "ad", ct, tag, out.data()));
    EXPECT_THROW(AesGcm::seal(SymmetricKey(std::string(16, 'k')), nonce, "", plain, sealed.data()), std::runtime_error);
}

TEST(TDKeysTest, HkdfMatchesRfc5869TestCase3) {
    // No salt and no info: the salt is a hash-length run of zeros.
    EXPECT_EQ(hexEncode(TDKeys::derive(std::string(22, '\x0b'), "").data()),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d");
}

TEST(TDKeysTest, DerivedKeysUseTheirOwnLabels) {
    // Pins the label lengths at compile time, since an edited label would derive different keys
    // from the same master key.
    static_assert(TDKeys::wrapLabel.size() == 7 && TDKeys::nameKeyLabel.size() == 8 &&
                  TDKeys::recoveryLabel.size() == 11 && TDNames::nameLabel.size() == 7 &&
                  TDNames::sizeLabel.size() == 7);
    // A set drops duplicates, so five entries remain only if no two labels are equal. Two equal
    // labels would give two purposes the same key.
    std::set<std::string_view> labels = {TDKeys::wrapLabel, TDKeys::nameKeyLabel, TDKeys::recoveryLabel,
                                         TDNames::nameLabel, TDNames::sizeLabel};
    EXPECT_EQ(labels.size(), 5u);

    const SymmetricKey mk = keyOf('m');
    EXPECT_EQ(TDKeys::nameKey(mk), TDKeys::derive(mk.data(), TDKeys::nameKeyLabel));
    EXPECT_EQ(TDKeys::recoveryKey(SecureBytes(mk.data())), TDKeys::derive(mk.data(), TDKeys::recoveryLabel));
    // Both keys come from the same master bytes, so the label alone keeps them apart.
    EXPECT_FALSE(TDKeys::nameKey(mk) == TDKeys::recoveryKey(SecureBytes(mk.data())));
    EXPECT_EQ(TDKeys::nameKey(mk).size(), 32u);
}

TEST(TDKeysTest, X25519PublicKeysMatchRfc7748) {
    struct Case {
        const char* priv;
        const char* pub;
    } cases[] = {
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},  // Alice
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},  // Bob
    };
    for (const Case& c : cases) EXPECT_EQ(hexEncode(KeyAgreement::publicKey(SecureBytes(hex(c.priv)))), c.pub);

    // A new pair draws its private key from the shared random source.
    testing::CountingRandom counting;
    KeyAgreement::KeyPair pair = KeyAgreement::generate();
    // The private key is kept exactly as drawn, 00 to 1f. X25519 clamping would have turned the
    // last byte from 1f into 5f, so it is not applied to the stored bytes.
    EXPECT_EQ(hexEncode(pair.privateKey.view()), "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0");
    EXPECT_EQ(pair.publicKey, KeyAgreement::publicKey(pair.privateKey));
}

TEST(TDKeysTest, RandomUsesTheSharedSource) {
    EXPECT_EQ(TDKeys::random(0), "");
    EXPECT_EQ(TDKeys::random(32).size(), 32u);
    // Counting starts at 7, so three bytes come out as 07 08 09. The calls above run before this
    // source exists and can only be checked by size.
    testing::CountingRandom counting(7);
    EXPECT_EQ(TDKeys::random(3), "\x07\x08\x09");
}

TEST(TDKeysTest, WrapAndUnwrap) {
    const SymmetricKey key = keyOf('w');
    const SymmetricKey secret = keyOf('s');
    const std::string a = TDKeys::wrap(key, secret.data());
    const std::string b = TDKeys::wrap(key, secret.data());
    // 12 bytes of nonce, 32 of encrypted key and 16 of tag make 60.
    EXPECT_EQ(a.size(), 60u);
    EXPECT_NE(a, b) << "every wrap draws its own nonce";
    EXPECT_EQ(TDKeys::unwrap(key, a), secret.secureBytes());
    // An empty secret still wraps to 28 bytes, nonce plus tag, which is the shortest input unwrap
    // accepts.
    EXPECT_EQ(TDKeys::unwrap(key, TDKeys::wrap(key, "")).size(), 0u);

    {
        // The inner scope confines the counting source to this one wrap. Its first 12 bytes
        // reappear at the front of the result, which shows that the nonce is stored there in the
        // clear.
        testing::CountingRandom counting;
        EXPECT_EQ(TDKeys::wrap(key, "x").substr(0, 12), hex("000102030405060708090a0b"));
    }

    std::string flipped = a;
    // Offset 20 lies past the 12-byte nonce, so this flips one bit in the ninth ciphertext byte.
    flipped[20] ^= 0x01;
    // 27 bytes cannot hold a nonce and a tag, so the length is reported; from 28 bytes on, any
    // mismatch is unwrapFailed. A 16-byte key counts as a failed unwrap too, so callers see one
    // error for every unusable key.
    struct Case {
        const char* what;
        std::string data;
        SymmetricKey key;
        CryptoError expected;
    } cases[] = {
        {"27 bytes", std::string(27, 'x'), key, err(K::badLength)},
        {"28 bytes that do not authenticate", std::string(28, 'x'), key, err(K::unwrapFailed)},
        {"another key", a, keyOf('v'), err(K::unwrapFailed)},
        {"an altered byte", flipped, key, err(K::unwrapFailed)},
        {"a key of another length", a, SymmetricKey(std::string(16, 'w')), err(K::unwrapFailed)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cryptoErrorOf([&] { TDKeys::unwrap(c.key, c.data); }), c.expected) << c.what;

    // Sealed names use other labels, so a sealed value never opens as a wrapped key.
    std::string asName = Base64URL::decode(TDNames::seal(secret.data(), key, TDNames::nameLabel));
    // Decoded, the sealed value is also 60 bytes and was made with the same key, so neither length
    // nor key can cause the refusal.
    EXPECT_EQ(cryptoErrorOf([&] { TDKeys::unwrap(key, asName); }), err(K::unwrapFailed));
}

// argon2id with 64 MiB is slow under the sanitizers: these are the file's only
// derivations.
TEST(TDKeysTest, PassKeyIsArgon2idOverTheExactPassphrase) {
    const std::string salt = hex("000102030405060708090a0b0c0d0e0f");
    const SymmetricKey key = TDKeys::passKey("correct horse battery staple", salt);
    // The fixed answer also pins the argon2id cost settings: changing any of them would give
    // existing passphrases a different key.
    EXPECT_EQ(hexEncode(key.data()), "0d1a3c6523c8f06e4e0af9c515aa5b5448cfebd6838f2d52c3d8b6ef8ddc3c2e");

    // No case folding, trimming or normalisation: "é" precomposed and decomposed differ.
    EXPECT_FALSE(TDKeys::passKey("Correct horse battery staple", salt) == key);
    EXPECT_FALSE(TDKeys::passKey("caf\xc3\xa9", salt) == TDKeys::passKey("cafe\xcc\x81", salt));

    // The salt must be exactly 16 bytes. 15 and 17 sit on either side of that, and passKey throws
    // instead of padding or truncating.
    for (size_t size : {0, 15, 17})
        EXPECT_EQ(cryptoErrorOf([&] { TDKeys::passKey("pass", std::string(size, 's')); }), err(K::kdfFailed)) << size;
}

}  // namespace
}  // namespace tarvel
