// The key screens' rules: the passphrase hint and the buttons it enables, the words of
// the recovery phrase, typed recovery words, and the recovery key's file: private,
// whole or not at all, and a warning for a place inside the drive.
#include "Tarveldrive/Model/Connect/RecoveryKey.h"
#include "Tarveldrive/Model/Onboarding/KeyScreens.h"

#include "Platform/FileOps.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tarvel::testing {
namespace {

using namespace tarvel::app;
namespace fs = std::filesystem;

const std::string kEmoji = "\xF0\x9F\x98\x80";

TEST(PassphraseHint, Table) {
    struct Case {
        std::string pass1, pass2;
        std::optional<std::string> hint;
        bool enabled;
    } cases[] = {
        {"", "", std::nullopt, false},
        {"", "anything", std::nullopt, false},
        {"abcdefg", "", "at least 8 characters (7 so far)", false},
        {"abcdefg", "abcdefg", "at least 8 characters (7 so far)", false},
        {"abcdefgh", "", "type it again below", false},
        {"abcdefgh", "abcdefgX", "the two passphrases don't match yet", false},
        {"abcdefgh", "abcdefgh", std::nullopt, true},
        // Seven letters and an emoji are eight characters, though many more bytes.
        {"abcdefg" + kEmoji, "abcdefg" + kEmoji, std::nullopt, true},
        {"abcdef" + kEmoji, "", "at least 8 characters (7 so far)", false},
        // A letter and its combining accent count once.
        {"abcdefe\xCC\x81", "", "at least 8 characters (7 so far)", false},
        // Canonically equal: a precomposed é and e + combining acute.
        {"abcdefg\xC3\xA9", "abcdefge\xCC\x81", std::nullopt, true},
    };
    for (auto& c : cases) {
        EXPECT_EQ(passphraseHint(c.pass1, c.pass2), c.hint) << c.pass1 << " / " << c.pass2;
        EXPECT_EQ(createKeyEnabled(c.pass1, c.pass2, false), c.enabled) << c.pass1 << " / " << c.pass2;
        EXPECT_FALSE(createKeyEnabled(c.pass1, c.pass2, true)) << "never while key work runs";
    }
}

TEST(KeyScreens, ContinueNeedsTheSavedTickAndNoWork) {
    EXPECT_FALSE(continueEnabled(false, false));
    EXPECT_FALSE(continueEnabled(true, true));
    EXPECT_TRUE(continueEnabled(true, false));
}

TEST(KeyScreens, PhraseWordsAndTypedWords) {
    EXPECT_EQ(RecoveryKey::words("alpha  bravo charlie "), (std::vector<std::string>{"alpha", "bravo", "charlie"}));
    EXPECT_TRUE(RecoveryKey::words("").empty());
    EXPECT_EQ(RecoveryKey::normalisedRecoveryWords("  Alpha\tBRAVO\r\n\ncharlie\xC2\xA0" "Delta  "), "alpha bravo charlie delta");
    EXPECT_EQ(RecoveryKey::normalisedRecoveryWords("   "), "");
}

TEST(RecoveryKeyFile, APlaceInsideTheDriveIsNoticed) {
    TempDir dir("td-keyplace");
    const fs::path mount = dir.path() / "Tarvel Drive";
    fs::create_directories(mount / "Work");
    fs::create_directories(dir.path() / "Tarvel Drive copy");
    struct Case {
        fs::path target;
        bool inside;
    } cases[] = {
        {mount / "Work" / RecoveryKey::kPdfFileName, true},
        {mount / RecoveryKey::kPdfFileName, true},
        {dir.path() / "Tarvel Drive copy" / RecoveryKey::kPdfFileName, false},
        {dir.path() / "Documents" / RecoveryKey::kPdfFileName, false},
        {mount / ".." / RecoveryKey::kPdfFileName, false},
    };
    for (auto& c : cases) EXPECT_EQ(RecoveryKey::insideDrive(c.target, mount), c.inside) << c.target;
    fs::create_directory_symlink(mount / "Work", dir.path() / "shortcut");
    EXPECT_TRUE(RecoveryKey::insideDrive(dir.path() / "shortcut" / RecoveryKey::kPdfFileName, mount)) << "through a link";
}

}  // namespace
}  // namespace tarvel::testing
