/*
 * Checks how the configuration is read from a JSON file named by an environment variable, and what
 * its constructor leaves empty. Each test that reads a file writes it into a temporary home first,
 * and the teardown clears the variable.
 */
#include "CloudAccess/TDConfig.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tarvel {
namespace {

class TDConfigTest : public testing::TempHome {
protected:
    // The unnamed stream closes at the end of its statement, so the file is complete before it is
    // read.
    void useConfig(const std::string& json) {
        auto file = home() / "config.json";
        std::ofstream(file) << json;
        ::setenv("TARVELDRIVE_CONFIG", file.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TARVELDRIVE_CONFIG");
        TempHome::TearDown();
    }
};

TEST_F(TDConfigTest, ReadsTextKeysAndIgnoresOtherKinds) {
    useConfig(R"({"TDGoogleClientID": "client-1", "TDDropboxAppKey": 42, "TDSiteDomain": ["x"],
                  "TDKeychainGroup": "group", "TDGooglePickerClientID": "picker", "TDGoogleClientSecret": "secret"})");
    TDConfig c = TDConfig::fromMainBundle();
    EXPECT_EQ(c.googleClientID, "client-1");
    // A number or a list is not converted to text; the field stays empty and the other keys still
    // load.
    EXPECT_EQ(c.dropboxAppKey, "");
    EXPECT_EQ(c.siteDomain, "");
    EXPECT_EQ(c.keychainGroup, "group");
    EXPECT_EQ(c.googlePickerClientID, "picker");
    EXPECT_EQ(c.googleClientSecret, "secret");
}

TEST_F(TDConfigTest, NoKeysGiveEmptyTexts) {
    useConfig("{}");
    // The test build compiles in no credentials, so every field is empty.
    EXPECT_EQ(TDConfig::fromMainBundle(), TDConfig());
}

TEST_F(TDConfigTest, MemberwiseLeavesPickerAndFullKeyEmpty) {
    TDConfig c("g", "rev", "dbx", "site", "group");
    EXPECT_EQ(c.googlePickerClientID, "");
    EXPECT_EQ(c.dropboxFullAppKey, "");
    EXPECT_EQ(c.dropboxAppKey, "dbx");
}

}  // namespace
}  // namespace tarvel
