/*
 * Checks the text helpers on small byte strings: telling valid UTF-8 from broken and repairing it,
 * recognising blank text, matching without regard to case, and composing accents. Inputs are
 * spelled as byte escapes, so the results don't hang on this source's own encoding.
 */
#include "tarveldrive_mcp/Utf8Text.h"

#include <gtest/gtest.h>

namespace tarvel::mcp {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(McpUtf8Text, ValidityAndRepair) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string repaired;
    };
    // A sequence that begins well but breaks off gets one replacement: E2 82 before "A" gives one,
    // and the "A" stays. Where the second byte can't follow the first, as A0 after ED, each byte
    // gets its own. Split literals keep a following letter from being read as a hex digit.
    const Case cases[] = {
        {"plain", true, "plain"},
        {"caf\xC3\xA9 \xF0\x9F\x93\x81", true, "caf\xC3\xA9 \xF0\x9F\x93\x81"},
        {"a\xFF" "b", false, "a" + kReplacement + "b"},
        {"\xC0\xAF", false, kReplacement + kReplacement},                   // overlong "/"
        {"\xED\xA0\x80", false, kReplacement + kReplacement + kReplacement},  // surrogate
        {"\xF4\x90\x80\x80", false, kReplacement + kReplacement + kReplacement + kReplacement},
        {"x\xE2\x82", false, "x" + kReplacement},  // cut at the end: one replacement
        {"\xE2\x82" "A", false, kReplacement + "A"},
        {"\x80", false, kReplacement},
    };
    for (const Case& c : cases) {
        // Failures print the repaired text, since the raw bytes may not be printable.
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.repaired;
        EXPECT_EQ(toValidUtf8(c.bytes), c.repaired);
        EXPECT_TRUE(isValidUtf8(toValidUtf8(c.bytes)));
    }
}

TEST(McpUtf8Text, BlankLinesAreTabsAndSpaceSeparatorsOnly) {
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank(" \t  "));
    EXPECT_TRUE(isBlank("\xC2\xA0\xE3\x80\x80"));  // no-break space, ideographic space
    EXPECT_FALSE(isBlank(" x "));
    EXPECT_FALSE(isBlank("\v"));
    EXPECT_FALSE(isBlank("\r"));
    EXPECT_FALSE(isBlank("\xFF"));
    // The length is given because a plain literal would end at the NUL.
    EXPECT_FALSE(isBlank(std::string_view("\0{}", 3)));  // a NUL is no blank, even first
    EXPECT_FALSE(isBlank(std::string_view(" \0", 2)));
}

TEST(McpUtf8Text, CaseInsensitiveContainsAndComposedForm) {
    EXPECT_TRUE(containsIgnoringCase("Quarterly REPORT.pdf", "report"));
    EXPECT_TRUE(containsIgnoringCase("notes.txt", "NOTES"));
    EXPECT_TRUE(containsIgnoringCase("Stra\xC3\x9F" "e", "STRASSE"));         // ß folds to ss
    EXPECT_TRUE(containsIgnoringCase("Cafe\xCC\x81.txt", "caf\xC3\xA9"));      // decomposed name, composed query
    EXPECT_FALSE(containsIgnoringCase("budget.xlsx", "report"));
    EXPECT_EQ(nfc("e\xCC\x81"), "\xC3\xA9");
    EXPECT_LT(nfc("B"), nfc("a"));  // by code point: uppercase first
}

}  // namespace
}  // namespace tarvel::mcp
