// Test support: the default Google Drive account connected as the application
// connects it, against a local Google Drive server and a local OAuth server, in the
// current TARVELDRIVE_HOME and secret store, so a registry built with the mount
// program's core factory serves it with its full service stack (token session,
// upload engine and change feed included). While it lives, the configuration points
// every Google service at the local servers: no request leaves the machine.
// Not thread-safe: make it before anything reads the settings.
#pragma once

#include "fakes/FakeGoogleDrive.h"
#include "fakes/FakeOAuthServer.h"
#include "fakes/ScopedConfig.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tarvel::testing {

class LocalGoogleCloud {
public:
    // Signs the account in (a grant of the OAuth server), then makes its drive
    // folder without encryption. `configFile` receives the configuration.
    explicit LocalGoogleCloud(const std::filesystem::path& configFile);
    LocalGoogleCloud(const LocalGoogleCloud&) = delete;
    LocalGoogleCloud& operator=(const LocalGoogleCloud&) = delete;

    // Signs in again to the same drive as the application does after the user moved
    // the account's store aside: a new store, discovered and set up without encryption.
    void signInAgain();

    FakeGoogleDrive& server() { return *drive_; }
    // The drive's own folder on the server.
    const std::string& rootId() const { return rootId_; }

private:
    FakeOAuthServer oauth_;
    std::unique_ptr<FakeGoogleDrive> drive_;
    std::unique_ptr<ScopedConfig> config_;
    std::string rootId_;
};

}  // namespace tarvel::testing
