/*
 * Checks BIP39::phrase and BIP39::entropy as inverses between 32 bytes and 24 words, then what
 * reading tolerates and what it refuses. The phrase of 32 zero bytes is built once by repeated and
 * varied in the later tests, so a failure there points at the reading rules rather than at the
 * vector. Refusals are compared as CryptoError values, which tells a phrase with wrong words from
 * one that fails its checksum.
 */
#include "Encryption/BIP39.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace tarvel {
namespace {

using testing::hex;
using K = CryptoError::Kind;

// The result has times + 1 words: 23 times "abandon" plus "art" makes 24. A word that brings its
// own separator, such as "abandon\n", is followed by two separators in a row.
std::string repeated(const std::string& word, int times, const std::string& last) {
    std::string out;
    for (int i = 0; i < times; ++i) out += word + " ";
    return out + last;
}

const std::string zeroPhrase = repeated("abandon", 23, "art");

TEST(BIP39Test, PhraseAndEntropyOfKnownVectors) {
    struct Case {
        std::string entropy;
        std::string phrase;
    } cases[] = {
        {std::string(32, '\0'), zeroPhrase},
        {std::string(32, '\xff'), repeated("zoo", 23, "vote")},
        {std::string(32, '\x7f'),
         "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful "
         "legal winner thank year wave sausage worth title"},
        {hex("68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c"),
         "hamster diagram private dutch cause delay private meat slide toddler razor book happy fancy gospel "
         "tennis maple dilemma loan word shrug inflict delay length"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BIP39::phrase(SecureBytes(c.entropy)).view(), c.phrase);
        EXPECT_EQ(BIP39::entropy(c.phrase).view(), c.entropy);
    }
    // A wrong entropy length is a caller's mistake and not a CryptoError; cryptoErrorOf would let
    // this exception through, hence EXPECT_THROW.
    EXPECT_THROW(BIP39::phrase(SecureBytes(std::string(31, '\0'))), std::invalid_argument);
}

TEST(BIP39Test, ReadingForgivesCaseAndWhitespace) {
    std::string upper;
    // Subtracting 32 upper-cases ASCII letters ('a' 97 becomes 'A' 65), which is enough because
    // the phrase holds nothing but a-z and spaces. Spaces are doubled.
    for (char c : zeroPhrase) upper += c == ' ' ? std::string("  ") : std::string(1, static_cast<char>(c - 32));
    const std::string forms[] = {
        "\t" + upper + "\n",
        repeated("abandon\n", 23, "art"),
        // Ideographic space, no-break space and line separator are white space too.
        "abandon\xe3\x80\x80" + repeated("abandon\xc2\xa0", 21, "abandon\xe2\x80\xa8" "art"),
    };
    for (const std::string& form : forms) EXPECT_EQ(BIP39::entropy(form).view(), std::string(32, '\0')) << form;

    // Full Unicode lower-casing: the Kelvin sign lower-cases to "k".
    EXPECT_EQ(BIP39::entropy("hamster diagram private dutch cause delay private meat slide toddler razor "
                             "BOO\xe2\x84\xaa happy fancy gospel tennis maple dilemma loan word shrug inflict "
                             "delay length")
                  .view(),
              hex("68a79eaca2324873eacc50cb9c6eca8cc68ea5d936f98787c60c7ebc74e6ce7c"));
}

TEST(BIP39Test, RefusesWrongWordsAndChecksums) {
    // The prefix case keeps the count at 24 (22 + "aban" + "art"), so the word itself must be
    // refused. The hyphen case would be 24 valid words if a hyphen separated them.
    struct Case {
        const char* what;
        std::string phrase;
        CryptoError expected;
    } cases[] = {
        {"23 words", repeated("abandon", 22, "art"), err(K::badPhrase)},
        {"25 words", repeated("abandon", 24, "art"), err(K::badPhrase)},
        {"empty", "", err(K::badPhrase)},
        {"an unknown word", "bogus " + repeated("abandon", 22, "art"), err(K::badPhrase)},
        {"a prefix", repeated("abandon", 22, "aban art"), err(K::badPhrase)},
        {"a comma", repeated("abandon,", 23, "art"), err(K::badPhrase)},
        {"a hyphen", "abandon-abandon " + repeated("abandon", 21, "art"), err(K::badPhrase)},
        {"not UTF-8", repeated("abandon", 23, "ar\xfft"), err(K::badPhrase)},
        {"a wrong checksum word", repeated("abandon", 23, "abandon"), err(K::badChecksum)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cryptoErrorOf([&] { BIP39::entropy(c.phrase); }), c.expected) << c.what;
}

}  // namespace
}  // namespace tarvel
