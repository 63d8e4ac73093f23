// The settings of one OAuth client for one account slot: endpoints, client id,
// redirect, extra authorization items, scopes that must be granted, revocation
// endpoint, and whether the credential is stored as it is (the SFTP placeholder,
// whose "token" is the saved login). A plain value; the factories never fail.
//
// Google accepts only loopback redirects from desktop clients, so its redirect is
// http://127.0.0.1:<port>/oauth2redirect on a listener of the one sign-in
// (`loopbackPath`); its token requests carry the configured client secret. Dropbox
// redirects through the product web site, which hands the answer to a "tarveldrive:"
// URL. Endpoint hosts come from ServiceURLs.
#pragma once

#include "CloudAccess/TDConfig.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvel {

struct OAuthProvider {
    std::string name;            // "google", "dropbox-<slot>", ...: names the account's secrets
    std::string clientID;
    std::string authURL;
    std::string tokenURL;
    std::string redirectURI;     // for a loopback provider, without the port (see redirectFor)
    std::string callbackScheme;  // the scheme whose arrival ends the web sign-in
    std::vector<std::pair<std::string, std::string>> authItems;  // appended after the standard items
    std::vector<std::string> requiredScopes;
    std::optional<std::string> revokeURL;
    bool stored = false;
    std::string clientSecret;                 // sent with token requests when not empty
    std::optional<std::string> loopbackPath;  // the redirect path on a loopback listener

    // The redirect to send when the sign-in listens on `port` (ignored when the
    // provider has no loopback redirect).
    std::string redirectFor(int port) const;

    static OAuthProvider google(const TDConfig& config, const std::string& slot);
    static OAuthProvider dropbox(const TDConfig& config, const std::string& slot);
    // The full-access Dropbox app that moves picked files into the drive ("dropboxFull").
    static OAuthProvider dropboxFull(const TDConfig& config);
    static OAuthProvider sftp(const std::string& slot);
    // sftp("") built once.
    static const OAuthProvider& sftpDefault();

    friend bool operator==(const OAuthProvider&, const OAuthProvider&) = default;
};

}  // namespace tarvel
