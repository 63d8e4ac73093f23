#include "DriveVolume/ShownNames.h"
#include "VolumeFixture.h"

#include <gtest/gtest.h>

namespace tarvel {
namespace {

using namespace std::string_literals;
const std::string kSlash = std::string(ShownNames::kSlashStandIn);

TEST(ShownNames, DisplayNameTable) {
    struct Case {
        std::string cloud;
        std::string shown;
    } cases[] = {
        {"a/b:c", "a" + kSlash + "b:c"},  // ":" is ordinary here; "/" cannot be in a POSIX name
        {"", "_"},
        {".", "_."},
        {"..", "_.."},
        {"\0\0"s, "_"},
        {"a\0b"s, "ab"},
        {"/", kSlash},
        {"/\xCC\x81", kSlash + "\xCC\x81"},  // "/" with a combining mark still cannot stay
        {"Report.pdf", "Report.pdf"},
    };
    for (const Case& c : cases) EXPECT_EQ(ShownNames::displayName(c.cloud), c.shown) << c.cloud;
}

TEST(ShownNames, LongNamesAreCutOnCharacterBoundaries) {
    std::string ascii = std::string(296, 'x') + ".pdf";  // 300 bytes
    std::string shown = ShownNames::displayName(ascii);
    EXPECT_EQ(shown, std::string(251, 'x') + ".pdf");
    // 2-byte characters: 255 is odd, so the cut leaves 254 bytes, never half a letter.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "\xC3\xA9";
    std::string cut = ShownNames::displayName(wide);
    EXPECT_EQ(cut.size(), 254u);
    // A letter with a combining accent is one character: never split from its accent.
    std::string accented;
    for (int i = 0; i < 100; ++i) accented += "e\xCC\x81";  // 3 bytes each
    std::string cut2 = ShownNames::displayName(accented);
    EXPECT_EQ(cut2.size() % 3, 0u);
    EXPECT_LE(cut2.size(), 255u);
    // Extension plus suffix too long to keep apart: cut from the end, suffix last.
    std::string longExt = "a." + std::string(260, 'e');
    std::string fitted = ShownNames::fit(longExt, " (2)");
    EXPECT_EQ(fitted.size(), 255u);
    EXPECT_EQ(fitted.substr(fitted.size() - 4), " (2)");
}

TEST(ShownNames, NameFromShownUndoesTheMapping) {
    EXPECT_EQ(ShownNames::nameFromShown("_"), "");
    EXPECT_EQ(ShownNames::nameFromShown("_."), ".");
    EXPECT_EQ(ShownNames::nameFromShown("_.."), "..");
    EXPECT_EQ(ShownNames::nameFromShown("a" + kSlash + "b:c"), "a/b:c");
    EXPECT_EQ(ShownNames::nameFromShown("__"), "__");
}

TEST(ShownNames, SystemJunk) {
    for (const char* junk : {"._x", ".DS_Store", ".fseventsd", ".Spotlight-V100", ".Trashes", ".TemporaryItems"})
        EXPECT_TRUE(ShownNames::isSystemJunk(junk)) << junk;
    for (const char* fine : {".ds_store", "DS_Store", ".Trash", ".Trash-1000", "x._y"})
        EXPECT_FALSE(ShownNames::isSystemJunk(fine)) << fine;
    EXPECT_TRUE(ShownNames::isSystemJunk(".Trash", true));
    EXPECT_TRUE(ShownNames::isSystemJunk(".Trash-1000", true));
    EXPECT_FALSE(ShownNames::isSystemJunk(".Trash-", true));
    EXPECT_FALSE(ShownNames::isSystemJunk(".Trash-10a", true));
}

TEST(ShownNames, SameNameIsCanonicalEqualityNotCaseFolding) {
    EXPECT_TRUE(ShownNames::sameName("caf\xC3\xA9", "cafe\xCC\x81"));
    EXPECT_FALSE(ShownNames::sameName("Report.pdf", "report.pdf"));
}

}  // namespace
}  // namespace tarvel
