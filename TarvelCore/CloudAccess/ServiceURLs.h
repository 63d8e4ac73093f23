// Where the providers' services live. Each base URL (scheme, host and optional port,
// no trailing "/") comes from its configuration key and falls back to the provider's
// published host, so tests and end-to-end runs point every request at local fakes.
// Read afresh on every call (BundleInfo); safe from any thread.
#pragma once

#include "CloudAccess/TDConfig.h"

#include <string>

namespace tarvel::ServiceURLs {

std::string googleAccounts();  // "TDGoogleAccountsURL": the authorization page's host
std::string googleOAuth();     // "TDGoogleOAuthURL": the token endpoint's host
std::string googleAPI();       // "TDGoogleAPIURL": the Drive API and its uploads
std::string dropboxWeb();      // "TDDropboxWebURL": the authorization page's host
std::string dropboxAPI();      // "TDDropboxAPIURL": the API, token and revocation endpoints
std::string dropboxContent();  // "TDDropboxContentURL": the content (upload, download) API

// The product web site's domain: `siteDomain` of the configuration, or the built-in
// one when that is empty.
std::string siteDomain(const TDConfig& config);

}  // namespace tarvel::ServiceURLs
