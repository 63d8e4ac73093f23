// Points the build configuration (TARVELDRIVE_CONFIG) at a JSON file with the given
// keys while it lives, e.g. every provider URL at a local fake. Unless the keys name
// one, each config gets a keyring group of its own: tests running side by side share
// one Secret Service, and one test's sign-in must not replace another's.
#pragma once

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace tarvel::testing {

class ScopedConfig {
public:
    ScopedConfig(const std::filesystem::path& file, nlohmann::json values) {
        static std::atomic<int> made{0};
        if (!values.contains("TDKeychainGroup"))
            values["TDKeychainGroup"] = "test." + std::to_string(::getpid()) + "." + std::to_string(++made);
        std::ofstream(file) << values.dump();
        ::setenv("TARVELDRIVE_CONFIG", file.c_str(), 1);
    }
    ~ScopedConfig() { ::unsetenv("TARVELDRIVE_CONFIG"); }
    ScopedConfig(const ScopedConfig&) = delete;
    ScopedConfig& operator=(const ScopedConfig&) = delete;

    // Every provider service at `baseURL`.
    static nlohmann::json allServicesAt(const std::string& baseURL) {
        nlohmann::json j;
        for (const char* key : {"TDGoogleAccountsURL", "TDGoogleOAuthURL", "TDGoogleAPIURL", "TDDropboxWebURL",
                                "TDDropboxAPIURL", "TDDropboxContentURL"})
            j[key] = baseURL;
        return j;
    }
};

}  // namespace tarvel::testing
