// The demo's own configuration: the user's configuration file (TARVELDRIVE_CONFIG)
// with the demo's keys on top, written to a file of its own in the runtime folder,
// and the folder beside it that keeps the demo's sign-in ("TDSecretsFolder"). Every
// process of the demo (its server, then the file system) reads it through
// TARVELDRIVE_CONFIG, so the demo's throw-away tokens never reach the user's
// keyring and the demo works with no session bus at all. The file is 0600, the
// folder 0700 with 0600 files; both go when the demo does.
//
// A plain value naming two paths; write and remove touch the disk. Not thread-safe:
// one demo program runs these steps one after another.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace tarvel::demo {

class DemoConfig {
public:
    // The file and the folder in `runtime` (Locations' runtime folder).
    explicit DemoConfig(const std::filesystem::path& runtime);

    const std::filesystem::path& file() const { return file_; }
    const std::filesystem::path& secrets() const { return secrets_; }

    // The user's own configuration: the JSON object in the file TARVELDRIVE_CONFIG
    // names, or an empty object when there is none or it is not one.
    static nlohmann::json inherited();

    // Writes `base` with the Google services pointed at the local servers, the demo's
    // OAuth client and the demo's secrets folder. Throws std::runtime_error when the
    // file cannot be written.
    void write(nlohmann::json base, const std::string& driveURL, const std::string& oauthURL) const;

    // Removes the file and the folder with the sign-in in it. Missing ones are fine;
    // never throws (what cannot go stays, holding only throw-away tokens).
    void remove() const noexcept;

private:
    std::filesystem::path file_;
    std::filesystem::path secrets_;
};

}  // namespace tarvel::demo
