/*
 * Lays the demo's keys over the JSON object the user already had. Call inherited() before
 * TARVELDRIVE_CONFIG is pointed at the demo's file, or it reads that file instead. Its result is
 * the base that write() completes, and remove() clears both paths.
 */
#include "demo/DemoConfig.h"

#include "Platform/FileOps.h"
#include "demo/DemoCloud.h"

#include <cstdlib>
#include <stdexcept>

namespace tarvel::demo {

namespace fs = std::filesystem;

DemoConfig::DemoConfig(const fs::path& runtime)
    : file_(runtime / "demo-config.json"), secrets_(runtime / "demo-secrets") {}

nlohmann::json DemoConfig::inherited() {
    const char* file = std::getenv("TARVELDRIVE_CONFIG");
    if (!file || !*file) return nlohmann::json::object();
    std::optional<std::string> text = FileOps::readAll(file);
    if (!text) return nlohmann::json::object();
    // With exceptions off, broken JSON parses to a discarded value, which is not an object and so
    // ends as an empty one.
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    return doc.is_object() ? doc : nlohmann::json::object();
}

void DemoConfig::write(nlohmann::json base, const std::string& driveURL, const std::string& oauthURL) const {
    // Assigning by key replaces what the user set for these and keeps the other keys.
    base["TDGoogleAPIURL"] = driveURL;
    base["TDGoogleOAuthURL"] = oauthURL;
    base["TDGoogleAccountsURL"] = oauthURL;
    base["TDGoogleClientID"] = kClientID;
    base["TDGoogleClientSecret"] = "";
    base["TDSecretsFolder"] = secrets_.string();
    if (!FileOps::atomicWrite(file_, base.dump(2) + "\n")) throw std::runtime_error("cannot write " + file_.string());
}

void DemoConfig::remove() const noexcept {
    std::error_code ec;
    fs::remove(file_, ec);
    fs::remove_all(secrets_, ec);
}

}  // namespace tarvel::demo
