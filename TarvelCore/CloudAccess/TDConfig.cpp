/*
 * Fills the configuration field by field from the build's information keys; a missing value
 * becomes empty text, so one absent key does not keep the others from being read.
 */
#include "CloudAccess/TDConfig.h"

#include "Platform/BundleInfo.h"

namespace tarvel {

TDConfig TDConfig::fromMainBundle() {
    auto read = [](const char* key) { return BundleInfo::text(key).value_or(std::string()); };
    TDConfig c;
    c.googleClientID = read("TDGoogleClientID");
    c.googleReversedClientID = read("TDGoogleReversedClientID");
    c.googlePickerClientID = read("TDGooglePickerClientID");
    c.dropboxFullAppKey = read("TDDropboxFullAppKey");
    c.dropboxAppKey = read("TDDropboxAppKey");
    c.siteDomain = read("TDSiteDomain");
    c.keychainGroup = read("TDKeychainGroup");
    c.googleClientSecret = read("TDGoogleClientSecret");
    return c;
}

}  // namespace tarvel
