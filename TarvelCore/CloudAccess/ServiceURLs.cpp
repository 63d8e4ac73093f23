/*
 * Resolves a base URL anew on each call: the configured text if there is any, else the built-in
 * host, without trailing slashes so that a path can bring its own.
 */
#include "CloudAccess/ServiceURLs.h"

#include "Platform/BundleInfo.h"

namespace tarvel::ServiceURLs {

namespace {

std::string configured(const char* key, const char* published) {
    std::string url = BundleInfo::text(key).value_or("");
    // Missing and empty text look the same here, and both take the published host. The trimming
    // below applies to either source: "host//" becomes "host".
    if (url.empty()) url = published;
    while (url.ends_with('/')) url.pop_back();
    return url;
}

}  // namespace

std::string googleAccounts() { return configured("TDGoogleAccountsURL", "https://accounts.google.com"); }
std::string googleOAuth() { return configured("TDGoogleOAuthURL", "https://oauth2.googleapis.com"); }
std::string googleAPI() { return configured("TDGoogleAPIURL", "https://www.googleapis.com"); }
std::string dropboxWeb() { return configured("TDDropboxWebURL", "https://www.dropbox.com"); }
std::string dropboxAPI() { return configured("TDDropboxAPIURL", "https://api.dropboxapi.com"); }
std::string dropboxContent() { return configured("TDDropboxContentURL", "https://content.dropboxapi.com"); }

std::string siteDomain(const TDConfig& config) {
    return config.siteDomain.empty() ? std::string("tarveldrive.com") : config.siteDomain;
}

}  // namespace tarvel::ServiceURLs
