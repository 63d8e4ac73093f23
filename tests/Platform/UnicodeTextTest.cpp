#include "Platform/UnicodeText.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

TEST(UnicodeTextTest, TrimsWhiteSpaceAndLineBreaksOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"  name \t\n", "name"},
        {"\xC2\xA0name\xE3\x80\x80", "name"},   // no-break space, ideographic space
        {"\xE2\x80\xA8" "a b\xC2\x85", "a b"},  // line separator, next line
        {"inner  space", "inner  space"},
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},  // zero-width space is not white space
        {" \xff ", "\xff"},                        // invalid bytes are kept
        {" \r\n ", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(trimWhitespace(c.in), c.out) << c.in;
    // Blanks only: line breaks stay.
    EXPECT_EQ(trimBlanks("\t\xC2\xA0 a \n"), "a \n");
    EXPECT_EQ(trimBlanks("\ra\t"), "\ra");
}

TEST(UnicodeTextTest, LowerCasesWithoutLocale) {
    EXPECT_EQ(lowercased("Google DRIVE"), "google drive");
    EXPECT_EQ(lowercased("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
    EXPECT_EQ(lowercased("I"), "i");
}

TEST(UnicodeTextTest, PrefixFittingCutsOnCharacterBoundaries) {
    const std::string e = "e\xCC\x81";        // e + combining acute: one character, 3 bytes
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // one flag, 8 bytes
    struct Case {
        std::string in;
        size_t max;
        std::string out;
    } cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {e + e, 5, e},
        {e + e, 3, e},
        {e + e, 2, ""},
        {"a" + flag, 8, "a"},
        {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9"},
        // The limit itself is a boundary though the byte after it is inside a character.
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 4, "\xC3\xA9\xC3\xA9"},
        {e + e + e, 6, e + e},
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(prefixFitting(c.in, c.max), c.out) << c.in << " " << c.max;
}

TEST(UnicodeText, CharacterCountCountsWhatAPersonSees) {
    const std::string acute = "e\xCC\x81";                    // e + U+0301
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // woman ZWJ girl
    const std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    struct Case {
        std::string in;
        size_t count;
    } cases[] = {
        {"", 0},
        {"abcdefg", 7},
        {"abcdefg\xF0\x9F\x98\x80", 8},                      // seven letters and an emoji
        {"e\xCC\x81", 1},                                      // e and a combining acute
        {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},         // a flag: two regional indicators
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1},  // a ZWJ sequence
        {"\r\n", 1},
        {"abcdefgh", 8}, {"abcdef" + acute, 7}, {family, 1}, {flag + flag, 2}, {"a\r\nb", 3}, {"\xC3\xA9", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(characterCount(c.in), c.count) << c.in;
}

}  // namespace
}  // namespace tarvel
