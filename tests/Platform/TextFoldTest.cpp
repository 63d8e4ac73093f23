#include "Platform/TextFold.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

TEST(TextFoldTest, FoldsCaseAndComposition) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Café", "café"},
        {"Cafe\xCC\x81", "café"},                 // combining acute accent
        {"RÉSUMÉ", "résumé"},
        {"Re\xCC\x81sume\xCC\x81", "résumé"},
        {"already folded", "already folded"},
        {"Straße", "strasse"},                    // full case folding, not lower-casing
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(foldName(c.in), c.out) << c.in;
}

TEST(TextFoldTest, FoldIsLocaleIndependent) {
    // Turkish dotted capital I folds the same whatever the process locale is.
    EXPECT_EQ(foldName("I"), "i");
    EXPECT_EQ(foldName("\xC4\xB0"), "i\xCC\x87");
}

// Plain ASCII takes a short way round; it must give what the full way gives, which
// a trailing "é" forces.
TEST(TextFoldTest, AsciiAgreesWithTheFullWay) {
    const std::string accent = "\xC3\xA9";
    for (int c = 0; c < 128; ++c) {
        const std::string one(1, static_cast<char>(c));
        EXPECT_EQ(foldName(one) + accent, foldName(one + accent)) << c;
        EXPECT_EQ(precomposed(one) + accent, precomposed(one + accent)) << c;
    }
    EXPECT_EQ(foldName("xt_CONNMARK.h"), "xt_connmark.h");
    EXPECT_EQ(precomposed("xt_CONNMARK.h"), "xt_CONNMARK.h");
}

}  // namespace
}  // namespace tarvel
