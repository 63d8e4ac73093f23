/*
 * Pins down how a key bundle is created, written as JSON, opened and given a new passphrase. A
 * random master key is wrapped under a key derived from the passphrase and again under one derived
 * from the recovery phrase, and unlock goes back from either secret to that master key. The JSON
 * and create tests build their own bundles, while the fixture tests share one and alter copies of
 * it. Errors are compared by kind, because the kind shows how far unlock got before it gave up.
 */
#include "Encryption/BIP39.h"
#include "Encryption/Base64URL.h"
#include "Encryption/KeyAgreement.h"
#include "Encryption/KeyBundle.h"
#include "Encryption/TDKeys.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <functional>

namespace tarvel {
namespace {

using testing::hex;
using testing::keyOf;
using K = CryptoError::Kind;

// Every derivation below costs a 64 MiB argon2id run, which is slow under the
// sanitizers: one bundle is created for the whole suite and reused.
class KeyBundleTest : public ::testing::Test {
protected:
    // The literal is split before "e 42" because a hex escape takes in as many hex digits as
    // follow, and 'e' is one.
    static constexpr const char* passphrase = "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e 42";  // precomposed

    // GoogleTest runs this once before the first test of the suite. The fixture owns the object
    // until TearDownTestSuite deletes it.
    static void SetUpTestSuite() { created = new KeyBundle::Created(KeyBundle::create(passphrase)); }
    static void TearDownTestSuite() {
        delete created;
        created = nullptr;
    }

    // Const access keeps one test from changing what the next one sees; a test that needs a
    // damaged bundle copies this one first.
    static const KeyBundle& bundle() { return created->bundle; }
    static const SymmetricKey& mk() { return created->mk; }
    static std::string phrase() { return std::string(created->recoveryPhrase.view()); }

    static KeyBundle::Created* created;
};
KeyBundle::Created* KeyBundleTest::created = nullptr;

TEST(KeyBundleJSONTest, WritesEveryKeyCompactAndSorted) {
    KeyBundle bundle;
    bundle.v = 1;
    // The fields are given as alg, ops, mem, salt, but in the text mem comes before ops, because
    // nlohmann::json keeps object keys sorted.
    bundle.kdf = {"argon2id13", 3, 67108864, "AAECAwQFBgcICQoLDA0ODw"};
    bundle.mkByPass = "pass";
    bundle.mkByRecovery = "recovery";
    bundle.reqPub = "pub";
    bundle.reqPrivByMK = "priv";
    const std::string text = nlohmann::json(bundle).dump();
    EXPECT_EQ(text,
              R"({"kdf":{"alg":"argon2id13","mem":67108864,"ops":3,"salt":"AAECAwQFBgcICQoLDA0ODw"},)"
              R"("mkByPass":"pass","mkByRecovery":"recovery","reqPrivByMK":"priv","reqPub":"pub","v":1})");
    EXPECT_EQ(nlohmann::json::parse(text).get<KeyBundle>(), bundle);
}

TEST(KeyBundleJSONTest, ReadingNeedsEveryKeyWithItsType) {
    const nlohmann::json good = nlohmann::json::parse(
        R"({"v":1,"kdf":{"alg":"argon2id13","ops":3,"mem":67108864,"salt":"c2FsdA"},"mkByPass":"a",)"
        R"("mkByRecovery":"b","reqPub":"c","reqPrivByMK":"d","extra":true})");
    const KeyBundle read = good.get<KeyBundle>();
    EXPECT_EQ(read.reqPrivByMK, "d");
    EXPECT_FALSE(nlohmann::json(read).contains("extra")) << "unknown keys are dropped on writing";

    std::vector<std::pair<const char*, nlohmann::json>> bad;
    // Each case starts from a fresh copy of the good object, so it has a single fault. For
    // "/kdf/salt" the parent pointer leads to the kdf object, from which "salt" is erased; for
    // "/reqPub" the parent is the root.
    auto without = [&](const char* what, const nlohmann::json::json_pointer& at) {
        nlohmann::json j = good;
        j[at.parent_pointer()].erase(at.back());
        bad.emplace_back(what, j);
    };
    auto with = [&](const char* what, const nlohmann::json::json_pointer& at, nlohmann::json value) {
        nlohmann::json j = good;
        j[at] = std::move(value);
        bad.emplace_back(what, j);
    };
    without("no reqPub", "/reqPub"_json_pointer);
    without("no kdf salt", "/kdf/salt"_json_pointer);
    with("v as a string", "/v"_json_pointer, "1");
    // The library's plain conversion to an integer would turn 1.5 into 1 without complaint, so
    // this passes only if reading checks the number's type itself.
    with("v as a fraction", "/v"_json_pointer, 1.5);
    with("mem as a string", "/kdf/mem"_json_pointer, "67108864");
    with("mkByPass as a number", "/mkByPass"_json_pointer, 7);
    with("kdf as a string", "/kdf"_json_pointer, "argon2id13");
    for (const auto& [what, j] : bad) EXPECT_THROW(j.get<KeyBundle>(), nlohmann::json::exception) << what;
}

TEST(KeyBundleCreateTest, DrawsItsKeysInOrderAndWritesTheExactBundle) {
    // The counting source lives just inside the lambda, so it feeds create and nothing after it.
    KeyBundle::Created made = [] {
        testing::CountingRandom counting;
        return KeyBundle::create("correct horse battery staple");
    }();
    // Draws: master key, recovery entropy, salt, the pair's private key, then one
    // nonce per wrap.
    EXPECT_EQ(hexEncode(made.mk.data()), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    // The expected values follow from the byte counter: the master key takes 00-1f, the entropy
    // 20-3f, the salt 40-4f, the private key 50-6f, and the three 12-byte nonces start at 70, 7c
    // and 88. Changing the order or the size of one draw shifts all those after it.
    const SecureBytes entropy(hex("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"));
    EXPECT_EQ(made.recoveryPhrase, BIP39::phrase(entropy));
    EXPECT_EQ(made.bundle.kdf, (KeyBundle::KDF{"argon2id13", 3, 67108864, Base64URL::encode(hex("404142434445464748494a4b4c4d4e4f"))}));
    EXPECT_EQ(made.bundle.reqPub, Base64URL::encode(KeyAgreement::publicKey(SecureBytes(
                                      hex("505152535455565758595a5b5c5d5e5f606162636465666768696a6b6c6d6e6f")))));
    // A wrapped key begins with its nonce, so the first 12 decoded bytes show which draw went into
    // which wrap: passphrase, then recovery, then the private key.
    EXPECT_EQ(Base64URL::decode(made.bundle.mkByPass).substr(0, 12), hex("707172737475767778797a7b"));
    EXPECT_EQ(Base64URL::decode(made.bundle.mkByRecovery).substr(0, 12), hex("7c7d7e7f8081828384858687"));
    EXPECT_EQ(Base64URL::decode(made.bundle.reqPrivByMK).substr(0, 12), hex("88898a8b8c8d8e8f90919293"));
    // Opens the recovery wrap by hand, from entropy to recovery key to master key, without going
    // through unlock or the phrase's words.
    EXPECT_EQ(TDKeys::unwrap(TDKeys::recoveryKey(entropy), Base64URL::decode(made.bundle.mkByRecovery)),
              made.mk.secureBytes());

    // The full text also fixes the parts that the checks above don't look at, the encrypted keys
    // and their tags, so a changed key derivation shows up here even if create and unlock still
    // agree with each other.
    EXPECT_EQ(nlohmann::json(made.bundle).dump(),
              R"({"kdf":{"alg":"argon2id13","mem":67108864,"ops":3,"salt":"QEFCQ0RFRkdISUpLTE1OTw"},)"
              R"("mkByPass":"cHFyc3R1dnd4eXp7BU_Tw7sBY_V_o0MX_vlVqHMwLOEkq992cDCryXr_fQmMObY6jHDG7iLauHrEajM7",)"
              R"("mkByRecovery":"fH1-f4CBgoOEhYaHchVLL9ls1FQyvQecXVgoMoqYaUWInywOSqUVFbhJSbnURtSKjXzINVntCthW-oWq",)"
              R"("reqPrivByMK":"iImKi4yNjo-QkZKT0dKgzG792TAD_wCVE5B1wzZKC4ECxUMK7HAE_dY6elThFykksgJcxkrt9xKYlpOp",)"
              R"("reqPub":"OS0XSjizsb6vrx_oJIcIQcX6UxvG6v22QCwSRmRIjBw","v":1})");
    EXPECT_EQ(made.bundle.unlock(Passphrase{"correct horse battery staple"}), made.mk);
}

TEST_F(KeyBundleTest, CreatedBundleUnlocksByPassphraseAndPhrase) {
    EXPECT_EQ(bundle().v, 1);
    // A wrapped 32-byte key is 12 bytes of nonce, 32 of ciphertext and 16 of tag; these 60 bytes
    // make 80 characters. The bare 32-byte public key makes 43 and the 16-byte salt 22.
    EXPECT_EQ(bundle().mkByPass.size(), 80u);
    EXPECT_EQ(bundle().mkByRecovery.size(), 80u);
    EXPECT_EQ(bundle().reqPrivByMK.size(), 80u);
    EXPECT_EQ(bundle().reqPub.size(), 43u);
    EXPECT_EQ(bundle().kdf.salt.size(), 22u);

    EXPECT_EQ(bundle().unlock(Passphrase{passphrase}), mk());
    EXPECT_EQ(bundle().unlock(RecoveryPhrase{phrase()}), mk());

    // Upper case, one word per line.
    std::string shouted;
    // The cast to unsigned char matters because std::toupper is undefined for negative values
    // other than EOF.
    for (char c : phrase()) shouted += c == ' ' ? '\n' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(bundle().unlock(RecoveryPhrase{shouted + "\n"}), mk());

    EXPECT_TRUE(bundle().opens(mk()));
    // opens answers false both for a wrong key and for a field that cannot be decoded, where
    // unlock throws.
    EXPECT_FALSE(bundle().opens(keyOf('o')));
    KeyBundle garbled = bundle();
    garbled.reqPrivByMK = "not base64!";
    EXPECT_FALSE(garbled.opens(mk()));
}

TEST_F(KeyBundleTest, PassphraseMustMatchExactly) {
    // The decomposed form looks the same on screen but has other bytes, so it derives another key:
    // the passphrase is not normalized. A wrong passphrase shows itself when the master key fails
    // to unwrap.
    for (const char* wrong : {"Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e 43",                 // another passphrase
                              "cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e 42",                 // another case
                              "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e 42 ",                // a trailing space
                              "Cre\xcc\x80me bru\xcc\x82le\xcc\x81" "e 42"})             // decomposed
        EXPECT_EQ(cryptoErrorOf([&] { bundle().unlock(Passphrase{wrong}); }), err(K::unwrapFailed)) << wrong;
}

TEST_F(KeyBundleTest, UnknownSettingsAreRefusedBeforeAnyDerivation) {
    // The salt is replaced after the change, so each variant carries both its own fault and the
    // undecodable salt.
    auto variant = [&](auto change) {
        KeyBundle b = bundle();
        change(b);
        // A salt that could not even be decoded: reaching it would give badBase64.
        b.kdf.salt = "!";
        return b;
    };
    // Stronger settings are refused like weaker ones, and the algorithm name must match in case as
    // well.
    const KeyBundle variants[] = {
        variant([](KeyBundle& b) { b.v = 2; }),
        variant([](KeyBundle& b) { b.kdf.ops = 4; }),
        variant([](KeyBundle& b) { b.kdf.mem = 33554432; }),
        variant([](KeyBundle& b) { b.kdf.alg = "argon2i13"; }),
        variant([](KeyBundle& b) { b.kdf.alg = "Argon2id13"; }),
    };
    for (const KeyBundle& b : variants) {
        EXPECT_EQ(cryptoErrorOf([&] { b.unlock(Passphrase{passphrase}); }), err(K::badBundle)) << nlohmann::json(b);
        // The recovery path checks neither.
        EXPECT_EQ(b.unlock(RecoveryPhrase{phrase()}), mk());
    }
}

TEST_F(KeyBundleTest, UnlockRefusesDamagedBundlesAndWrongPhrases) {
    // Returns an altered copy with nothing else touched, so the expected error can be put down to
    // the one field.
    auto changed = [&](auto change) {
        KeyBundle b = bundle();
        change(b);
        return b;
    };
    const std::string zeroPhrase = std::string(BIP39::phrase(SecureBytes(std::string(32, '\0'))).view());
    // The unlock step is stored as a function and runs inside cryptoErrorOf; calling it while the
    // table is built would throw outside the check. The order of the stages shows in the errors: a
    // salt must decode before its length matters (15 bytes decode but fail the derivation), and 27
    // bytes are one short of a 12-byte nonce plus a 16-byte tag.
    struct Case {
        const char* what;
        KeyBundle bundle;
        std::function<SymmetricKey(const KeyBundle&)> unlock;
        CryptoError expected;
    } cases[] = {
        {"a salt that is not base64url", changed([](KeyBundle& b) { b.kdf.salt = "sa lt"; }),
         [](const KeyBundle& b) { return b.unlock(Passphrase{passphrase}); }, err(K::badBase64)},
        {"a 15-byte salt", changed([](KeyBundle& b) { b.kdf.salt = Base64URL::encode(std::string(15, 's')); }),
         [](const KeyBundle& b) { return b.unlock(Passphrase{passphrase}); }, err(K::kdfFailed)},
        {"a short mkByPass", changed([](KeyBundle& b) { b.mkByPass = Base64URL::encode(std::string(27, 'x')); }),
         [](const KeyBundle& b) { return b.unlock(Passphrase{passphrase}); }, err(K::badLength)},
        {"another drive's phrase", bundle(),
         [&](const KeyBundle& b) { return b.unlock(RecoveryPhrase{zeroPhrase}); }, err(K::unwrapFailed)},
        {"23 words", bundle(),
         [&](const KeyBundle& b) { return b.unlock(RecoveryPhrase{phrase().substr(phrase().find(' ') + 1)}); },
         err(K::badPhrase)},
        {"a wrong checksum", bundle(),
         [&](const KeyBundle& b) {
             // Swapping the last word "art" for "abandon" leaves 24 listed words, so the count and
             // word checks pass and the checksum is what fails.
             return b.unlock(RecoveryPhrase{zeroPhrase.substr(0, zeroPhrase.rfind(' ')) + " abandon"});
         },
         err(K::badChecksum)},
        {"an mkByRecovery that is not base64url", changed([](KeyBundle& b) { b.mkByRecovery = "a+b?"; }),
         [&](const KeyBundle& b) { return b.unlock(RecoveryPhrase{phrase()}); }, err(K::badBase64)},
        {"a short mkByRecovery", changed([](KeyBundle& b) { b.mkByRecovery = "AAAA"; }),
         [&](const KeyBundle& b) { return b.unlock(RecoveryPhrase{phrase()}); }, err(K::badLength)},
    };
    for (const Case& c : cases) EXPECT_EQ(cryptoErrorOf([&] { c.unlock(c.bundle); }), c.expected) << c.what;
}

TEST_F(KeyBundleTest, RewrappedChangesOnlyThePassphrase) {
    // A real copy, as bundle() returns a reference to the shared object and comparing that with
    // itself would prove nothing.
    const KeyBundle before = bundle();
    // Takes the master key, not the old passphrase, so a caller who got in with the recovery
    // phrase can set a new passphrase.
    const KeyBundle after = bundle().rewrapped("new passphrase", mk());
    EXPECT_EQ(bundle(), before) << "the bundle it was called on is untouched";

    // A new salt is drawn along with the new wrap, while the derivation settings stay the same.
    EXPECT_NE(after.kdf.salt, before.kdf.salt);
    EXPECT_NE(after.mkByPass, before.mkByPass);
    EXPECT_EQ(after.kdf.alg, "argon2id13");
    EXPECT_EQ(after.kdf.ops, 3);
    EXPECT_EQ(after.kdf.mem, 67108864);
    EXPECT_EQ(after.v, before.v);
    // These fields hang on the master key and the recovery phrase, neither of which changes, so a
    // phrase written down earlier stays valid.
    EXPECT_EQ(after.mkByRecovery, before.mkByRecovery);
    EXPECT_EQ(after.reqPub, before.reqPub);
    EXPECT_EQ(after.reqPrivByMK, before.reqPrivByMK);

    EXPECT_EQ(after.unlock(Passphrase{"new passphrase"}), mk());
    // The old passphrase fails on the new bundle. An earlier copy of the bundle still opens with
    // it, because the master key is the same.
    EXPECT_EQ(cryptoErrorOf([&] { after.unlock(Passphrase{passphrase}); }), err(K::unwrapFailed));
    EXPECT_EQ(after.unlock(RecoveryPhrase{phrase()}), mk());
    EXPECT_TRUE(after.opens(mk()));
}

}  // namespace
}  // namespace tarvel
