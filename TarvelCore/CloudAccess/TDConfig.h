// The build configuration the sign-ins and the secret store need, read from the
// build's information keys (BundleInfo). An empty text means "not configured"; each
// consumer decides what that means for it. A plain value.
#pragma once

#include <string>

namespace tarvel {

struct TDConfig {
    std::string googleClientID;          // "TDGoogleClientID"
    std::string googleReversedClientID;  // "TDGoogleReversedClientID"
    std::string googlePickerClientID;    // "TDGooglePickerClientID"
    std::string dropboxFullAppKey;       // "TDDropboxFullAppKey"
    std::string dropboxAppKey;           // "TDDropboxAppKey"
    std::string siteDomain;              // "TDSiteDomain"
    std::string keychainGroup;           // "TDKeychainGroup"
    // Google documents a desktop client's secret as not confidential; its token
    // endpoint wants it from loopback-redirect clients. Empty: none is sent.
    std::string googleClientSecret;      // "TDGoogleClientSecret"

    TDConfig() = default;
    // The picker client, the full Dropbox key and the client secret stay empty.
    TDConfig(std::string googleClientID, std::string googleReversedClientID, std::string dropboxAppKey,
             std::string siteDomain, std::string keychainGroup)
        : googleClientID(std::move(googleClientID)),
          googleReversedClientID(std::move(googleReversedClientID)),
          dropboxAppKey(std::move(dropboxAppKey)),
          siteDomain(std::move(siteDomain)),
          keychainGroup(std::move(keychainGroup)) {}

    // Each key's text value, or "" when it is missing or not text. Never fails.
    static TDConfig fromMainBundle();

    friend bool operator==(const TDConfig&, const TDConfig&) = default;
};

}  // namespace tarvel
