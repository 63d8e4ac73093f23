/*
 * Builds the settings records for the Google, Dropbox and SFTP accounts from the configuration and
 * ServiceURLs. The sign-in and token code read the differences between services from these fields,
 * so an optional field left unset switches its step off.
 */
#include "CloudAccess/OAuthProvider.h"

#include "CloudAccess/ServiceURLs.h"

namespace tarvel {

namespace {

constexpr const char* kDriveFileScope = "https://www.googleapis.com/auth/drive.file";

// An empty slot keeps the bare word; slot "2" turns "google" into "google-2".
std::string slotted(const char* word, const std::string& slot) {
    return slot.empty() ? std::string(word) : std::string(word) + "-" + slot;
}

}  // namespace

std::string OAuthProvider::redirectFor(int port) const {
    if (!loopbackPath) return redirectURI;
    return "http://127.0.0.1:" + std::to_string(port) + *loopbackPath;
}

OAuthProvider OAuthProvider::google(const TDConfig& config, const std::string& slot) {
    OAuthProvider p;
    p.name = slotted("google", slot);
    p.clientID = config.googleClientID;
    p.authURL = ServiceURLs::googleAccounts() + "/o/oauth2/v2/auth";
    p.tokenURL = ServiceURLs::googleOAuth() + "/token";
    p.loopbackPath = "/oauth2redirect";
    p.redirectURI = "http://127.0.0.1" + *p.loopbackPath;
    // Must equal the scheme of the loopback redirect, because OAuth::handleCallback compares the
    // two.
    p.callbackScheme = "http";
    p.authItems = {{"scope", std::string("openid email ") + kDriveFileScope}};
    // A named slot is a further account, so Google is told to show its account chooser instead of
    // reusing the browser's session.
    if (!slot.empty()) p.authItems.emplace_back("prompt", "select_account");
    p.requiredScopes = {kDriveFileScope};
    p.clientSecret = config.googleClientSecret;
    return p;
}

OAuthProvider OAuthProvider::dropbox(const TDConfig& config, const std::string& slot) {
    OAuthProvider p;
    p.name = slotted("dropbox", slot);
    p.clientID = config.dropboxAppKey;
    p.authURL = ServiceURLs::dropboxWeb() + "/oauth2/authorize";
    p.tokenURL = ServiceURLs::dropboxAPI() + "/oauth2/token";
    p.redirectURI = "https://" + ServiceURLs::siteDomain(config) + "/auth/dropbox";
    p.callbackScheme = "tarveldrive";
    // Dropbox issues a refresh token only for offline access.
    p.authItems = {{"token_access_type", "offline"}};
    if (!slot.empty()) p.authItems.emplace_back("force_reauthentication", "true");
    p.revokeURL = ServiceURLs::dropboxAPI() + "/2/auth/token/revoke";
    return p;
}

OAuthProvider OAuthProvider::dropboxFull(const TDConfig& config) {
    // The empty slot keeps dropbox() from adding force_reauthentication, so the item added below
    // appears once.
    OAuthProvider p = dropbox(config, "");
    p.name = "dropboxFull";
    p.clientID = config.dropboxFullAppKey;
    p.authItems.emplace_back("scope", "account_info.read files.metadata.read files.content.write");
    p.authItems.emplace_back("force_reauthentication", "true");
    return p;
}

OAuthProvider OAuthProvider::sftp(const std::string& slot) {
    OAuthProvider p;
    p.name = slotted("sftp", slot);
    p.authURL = "about:blank";
    p.tokenURL = "about:blank";
    p.stored = true;
    return p;
}

const OAuthProvider& OAuthProvider::sftpDefault() {
    // Initialised once even under concurrent first calls, and the reference stays valid until the
    // program ends.
    static const OAuthProvider provider = sftp("");
    return provider;
}

}  // namespace tarvel
