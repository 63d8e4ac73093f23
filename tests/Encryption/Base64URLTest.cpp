/*
 * Fixes the text form of bytes: encoding writes the URL-safe alphabet without padding, while
 * decoding also takes the standard alphabet and padding, and refuses other text with badBase64.
 */
#include "Encryption/Base64URL.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

TEST(Base64URLTest, EncodesUnpaddedUrlSafeText) {
    EXPECT_EQ(Base64URL::encode(""), "");
    EXPECT_EQ(Base64URL::encode("\xfb\xff\xfe"), "-__-");
    for (size_t size : {16, 32, 60}) {
        const std::string text = Base64URL::encode(testing::fillerBytes(size));
        // Without padding, n bytes take 4n/3 characters, rounded up: 16 give 22, 32 give 43 and 60
        // give exactly 80.
        EXPECT_EQ(text.size(), size == 16 ? 22u : size == 32 ? 43u : 80u);
        EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
        EXPECT_EQ(Base64URL::decode(text), testing::fillerBytes(size));
    }
}

TEST(Base64URLTest, DecodesPaddedUnpaddedAndStandardText) {
    struct Case {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"", ""}, {"QQ", "A"}, {"QQ=", "A"}, {"QQ==", "A"}, {"-__-", "\xfb\xff\xfe"}, {"+//+", "\xfb\xff\xfe"},
        {"-_8", "\xfb\xff"}, {"+/8=", "\xfb\xff"},
    };
    for (const Case& c : cases) EXPECT_EQ(Base64URL::decode(c.text), c.bytes) << c.text;
}

TEST(Base64URLTest, RefusesWhatIsNotBase64) {
    // "Q" and "QQQQQ" leave one character over, whose 6 bits cannot fill a byte.
    for (const char* text : {"Q", "QQQQQ", "QQ Q", "QQ\n", " QQ", "QQ*", "QQ.A", "Q===", "QQ=A", "===="})
        EXPECT_EQ(cryptoErrorOf([&] { Base64URL::decode(text); }), err(CryptoError::Kind::badBase64)) << text;
}

}  // namespace
}  // namespace tarvel
