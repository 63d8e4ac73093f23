/*
 * Checks the two text forms of a cloud's identity: the key that fromKey reads and key() writes,
 * and the JSON object with provider and slot. An empty slot gives the bare provider name as key,
 * and a filled one follows the name after a dash. Good input has to come back unchanged through
 * either form, and malformed input has to be refused rather than repaired.
 */
#include "CloudAccess/CloudID.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tarvel {
namespace {

TEST(CloudIDTest, ParsesGoodKeys) {
    struct Case {
        const char* key;
        CloudProvider provider;
        const char* slot;
    } cases[] = {
        {"google", CloudProvider::google, ""},
        {"dropbox", CloudProvider::dropbox, ""},
        {"sftp", CloudProvider::sftp, ""},
        {"google-0a1b2c3d", CloudProvider::google, "0a1b2c3d"},
        {"dropbox-3f09a7c1", CloudProvider::dropbox, "3f09a7c1"},
        {"sftp-0000ffff", CloudProvider::sftp, "0000ffff"},
    };
    for (const Case& c : cases) {
        auto id = CloudID::fromKey(c.key);
        ASSERT_TRUE(id.has_value()) << c.key;
        EXPECT_EQ(id->provider, c.provider) << c.key;
        EXPECT_EQ(id->slot, c.slot) << c.key;
        EXPECT_EQ(id->key(), c.key);
    }
}

TEST(CloudIDTest, RefusesBadKeys) {
    // The refused slots are upper-case hex, seven digits, nine digits, nothing after the dash, and
    // eight characters holding a dash or slash. Provider names must match exactly, so "Google"
    // fails as "webdav" does.
    for (const char* key : {"google-0A1B2C3D", "google-0a1b2c3", "google-0a1b2c3d4", "google-", "webdav-0a1b2c3d",
                            "google-0a1b-c3d", "", "Google", "google-../../x", "sftp-0000fff/", "-0a1b2c3d"}) {
        EXPECT_FALSE(CloudID::fromKey(key).has_value()) << key;
    }
}

TEST(CloudIDTest, ProvidersAndFixedNames) {
    EXPECT_FALSE(Provider::fromRawValue("Google").has_value());
    EXPECT_EQ(Provider::displayName(CloudProvider::sftp), "sftp server");
    EXPECT_EQ(Provider::shortName(CloudProvider::sftp), "the server");
    EXPECT_EQ(Provider::domainName(CloudProvider::google), "Google Drive");
    EXPECT_EQ(CloudID::google.masterKeyName(), "crypto.masterKey.google");
    EXPECT_TRUE(CloudID::sftp.isListed());
    // With an empty slot, google and dropbox are not listed while sftp is. A google ID with a slot
    // is listed.
    EXPECT_FALSE(CloudID::google.isListed());
    EXPECT_FALSE(CloudID::dropbox.isListed());
    EXPECT_TRUE(CloudID(CloudProvider::google, "0a1b2c3d").isListed());
}

TEST(CloudIDTest, FreshSlotsAreEightHexDigits) {
    // Many rounds, because a slip such as a dropped leading zero would show only for some slots.
    for (int i = 0; i < 200; ++i) {
        CloudID id = CloudID::fresh(CloudProvider::dropbox);
        ASSERT_EQ(id.slot.size(), 8u);
        ASSERT_TRUE(CloudID::isValidSlot(id.slot));
        auto back = CloudID::fromKey(id.key());
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, id);
    }
}

TEST(CloudIDTest, JsonForm) {
    nlohmann::json j = CloudID::dropbox;
    EXPECT_EQ(j, nlohmann::json::parse(R"({"provider":"dropbox","slot":""})"));
    EXPECT_EQ(nlohmann::json::parse(R"({"provider":"sftp","slot":"0000ffff"})").get<CloudID>(),
              CloudID(CloudProvider::sftp, "0000ffff"));
    // An unknown provider and a missing slot both surface as nlohmann's base exception, so one
    // catch covers these and parse errors.
    EXPECT_THROW(nlohmann::json::parse(R"({"provider":"webdav","slot":""})").get<CloudID>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json::parse(R"({"provider":"google"})").get<CloudID>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace tarvel
