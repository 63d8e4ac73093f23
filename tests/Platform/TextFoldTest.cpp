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

}  // namespace
}  // namespace tarvel
