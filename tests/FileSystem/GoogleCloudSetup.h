// Test support: connects the default Google Drive account as the application does,
// against a local Google Drive server, in the current TARVELDRIVE_HOME and secret
// store, so a registry built with the mount program's core factory serves it with its
// full service stack (upload engine and change feed included). The configuration
// points the Google API at the server while the returned object lives.
// Not thread-safe: call it before anything reads the settings.
#pragma once

#include "fakes/FakeGoogleDrive.h"
#include "fakes/ScopedConfig.h"

#include <filesystem>
#include <memory>
#include <string>

namespace tarvel::testing {

struct GoogleCloud {
    std::unique_ptr<ScopedConfig> config;
    std::string rootId;  // the drive's own folder on the server
};

// Signs the default account in with the server's accepted token, then finds or
// makes its drive folder, without encryption. `configFile` receives the configuration.
GoogleCloud connectGoogleCloud(FakeGoogleDrive& server, const std::filesystem::path& configFile);

}  // namespace tarvel::testing
