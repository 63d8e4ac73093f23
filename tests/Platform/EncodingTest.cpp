/*
 * Checks text encodings, digests and random bytes against fixed vectors, with decoders that must
 * refuse malformed input instead of guessing. The random source can be swapped for a fixed one
 * within a scope.
 */
#include "Platform/Encoding.h"
#include "Platform/SecureRandom.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tarvel {
namespace {

TEST(EncodingTest, Base64Vectors) {
    // RFC 4648 section 10.
    struct Case {
        const char* plain;
        const char* std;
        const char* url;
    } cases[] = {
        {"", "", ""},         {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"}, {"\xfb\xff", "+/8=", "-_8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64Encode(c.plain), c.std);
        EXPECT_EQ(base64urlEncode(c.plain), c.url);
        EXPECT_EQ(base64Decode(c.std), std::string(c.plain));
        EXPECT_EQ(base64urlDecode(c.url), std::string(c.plain));
    }
    // Two characters carry 12 bits for one byte, so the last four must be zero. "Zg==" meets this,
    // but the h in "Zh==" leaves 0001 and is refused.
    for (const char* bad : {"Zg=", "Z", "Zh==", "Zm9v!"}) EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
    // The URL form refuses padding and the standard alphabet's + and /.
    for (const char* bad : {"Zg==", "Z", "Zh", "+/8"}) EXPECT_FALSE(base64urlDecode(bad).has_value()) << bad;
}

TEST(EncodingTest, DigestsAndHex) {
    EXPECT_EQ(hexEncode(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hexEncode(md5("")), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(hexDecode("00ff10"), std::string("\x00\xff\x10", 3));
    EXPECT_FALSE(hexDecode("0g").has_value());
    // An odd number of digits is refused, as no half byte can be returned.
    EXPECT_FALSE(hexDecode("abc").has_value());
}

TEST(SecureRandomTest, InjectedSourceIsUsedThenRestored) {
    {
        ScopedRandomSource fixed([](void* out, size_t n) { std::memset(out, 7, n); });
        EXPECT_EQ(randomBytes(3), std::string(3, '\x07'));
    }
    EXPECT_NE(randomBytes(32), randomBytes(32));
}

}  // namespace
}  // namespace tarvel
