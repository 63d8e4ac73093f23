// The key screens' rules: the passphrase hint and the buttons it enables, the words of
// the recovery phrase, typed recovery words, and the recovery key's file: private,
// whole or not at all, and a warning for a place inside the drive.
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
    EXPECT_EQ(phraseWords("alpha  bravo charlie "), (std::vector<std::string>{"alpha", "bravo", "charlie"}));
    EXPECT_TRUE(phraseWords("").empty());
    EXPECT_EQ(normalisedRecoveryWords("  Alpha\tBRAVO\r\n\ncharlie\xC2\xA0" "Delta  "), "alpha bravo charlie delta");
    EXPECT_EQ(normalisedRecoveryWords("   "), "");
}

TEST(RecoveryKeyFile, WrittenPrivateAndWholeThroughARename) {
    TempDir dir("td-keyfile");
    const fs::path target = dir.path() / kRecoveryKeyFileName;
    FileOps::atomicWrite(target, "older key, readable by all");
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(writeRecoveryKeyFile(target, "%PDF-1.4 the words"));
    EXPECT_EQ(FileOps::readAll(target), "%PDF-1.4 the words");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file does not keep wider permissions";
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file left";
    EXPECT_FALSE(writeRecoveryKeyFile(dir.path() / "missing folder" / kRecoveryKeyFileName, "x"));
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
        {mount / "Work" / kRecoveryKeyFileName, true},
        {mount / kRecoveryKeyFileName, true},
        {dir.path() / "Tarvel Drive copy" / kRecoveryKeyFileName, false},
        {dir.path() / "Documents" / kRecoveryKeyFileName, false},
        {mount / ".." / kRecoveryKeyFileName, false},
    };
    for (auto& c : cases) EXPECT_EQ(insideDrive(c.target, mount), c.inside) << c.target;
    fs::create_directory_symlink(mount / "Work", dir.path() / "shortcut");
    EXPECT_TRUE(insideDrive(dir.path() / "shortcut" / kRecoveryKeyFileName, mount)) << "through a link";
    EXPECT_NE(std::string(kRecoveryKeyInDriveWarning).find("not in tarvel drive"), std::string::npos);
}

}  // namespace
}  // namespace tarvel::testing
