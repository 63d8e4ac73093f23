#include "Tarveldrive/Model/Theme/WordReveal.h"

#include <gtest/gtest.h>

using namespace tarvel::app;

TEST(WordRevealTest, Tokenising) {
    struct Case {
        const char* text;
        std::vector<RevealWord> words;
    };
    const Case cases[] = {
        {"your files *stay where they* are.",
         {{"your", false}, {"files", false}, {"stay", true}, {"where", true}, {"they", true}, {"are.", false}}},
        {"one two *three four five*.",
         {{"one", false}, {"two", false}, {"three", true}, {"four", true}, {"five.", true}}},
        {"*hello*, world", {{"hello,", true}, {"world", false}}},
        {"*open ended words", {{"open", true}, {"ended", true}, {"words", true}}},
        {"  runs   of  spaces ", {{"runs", false}, {"of", false}, {"spaces", false}}},
        {"", {}},
        {"    ", {}},
        {"*single*", {{"single", true}}},
    };
    for (const Case& c : cases) EXPECT_EQ(revealWords(c.text), c.words) << c.text;
}

TEST(WordRevealTest, WordsArriveOneAfterAnotherUnlessMotionIsReduced) {
    // At 0.07 s the first word has started moving, the second has not.
    EXPECT_GT(revealPose(0, 0.07, false).opacity, 0);
    EXPECT_EQ(revealPose(1, 0.07, false).opacity, 0);
    const RevealPose early = revealPose(0, 0.05, false);
    EXPECT_GT(early.drop, 0);
    EXPECT_GT(early.blur, 0);
    const double end = revealDuration(5, false);
    for (size_t i = 0; i < 5; ++i) {
        const RevealPose rest = revealPose(i, end, false);
        EXPECT_NEAR(rest.opacity, 1, 1e-3);
        EXPECT_NEAR(rest.drop, 0, 0.05);
    }
    // Reduced: all together, a 0.2 s fade, nothing moves or blurs.
    for (size_t i : {size_t(0), size_t(4)}) {
        const RevealPose half = revealPose(i, 0.1, true);
        EXPECT_GT(half.opacity, 0);
        EXPECT_LT(half.opacity, 1);
        EXPECT_EQ(half.drop, 0);
        EXPECT_EQ(half.blur, 0);
        EXPECT_EQ(revealPose(i, 0.2, true).opacity, 1);
    }
    EXPECT_EQ(revealDuration(5, true), 0.2);
}
