/*
 * Joins the two local servers so that the drive accepts a token only if the OAuth server vouches
 * for it.
 */
#include "demo/DemoServers.h"

#include "demo/DemoCloud.h"

namespace tarvel::demo {

namespace {

testing::FakeGoogleDrive::Options driveOptions(testing::FakeOAuthServer& oauth) {
    testing::FakeGoogleDrive::Options options;
    options.email = kEmail;
    options.acceptedTokens.clear();
    // Captures a reference, so the OAuth server must outlive the drive; the member order in
    // DemoServers ensures it.
    options.acceptToken = [&oauth](const std::string& token) { return oauth.isValidAccessToken(token); };
    return options;
}

}  // namespace

DemoServers::DemoServers() : drive_(driveOptions(oauth_)) {
    oauth_.server().setLogging(false);
    oauth_.addClient({kClientID, "", {"http://127.0.0.1/oauth2redirect"}});
    oauth_.setEmail(std::string(kEmail));
    drive_.server().setLogging(false);
}

}  // namespace tarvel::demo
