// The kinds of cloud and the identity of one connected cloud.
//
// A CloudID's `key` ("google", "dropbox-3f09a7c1", "sftp-0000ffff") names the cloud's
// database, folders, settings keys and secrets, so it must never hold anything but a
// provider word and an optional slot of eight lower-case hexadecimal digits. Plain
// values; safe from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel {

enum class CloudProvider { google, dropbox, sftp };

namespace Provider {
inline constexpr std::array<CloudProvider, 3> allCases = {CloudProvider::google, CloudProvider::dropbox, CloudProvider::sftp};
std::string rawValue(CloudProvider p);
// Exactly "google", "dropbox" or "sftp" (case-sensitive).
std::optional<CloudProvider> fromRawValue(std::string_view text);
std::string displayName(CloudProvider p);  // "google drive", "dropbox", "sftp server"
std::string shortName(CloudProvider p);    // "google", "dropbox", "the server"
std::string domainName(CloudProvider p);   // "Google Drive", "Dropbox", "SFTP"
std::string accountURL(CloudProvider p);
std::string storageURL(CloudProvider p);
}  // namespace Provider

struct CloudID {
    CloudProvider provider = CloudProvider::google;
    std::string slot;

    CloudID() = default;
    // Nothing is checked; callers building from outside text use fromKey.
    CloudID(CloudProvider p, std::string s = {}) : provider(p), slot(std::move(s)) {}

    static const CloudID google;
    static const CloudID dropbox;
    static const CloudID sftp;

    // Parses a key; none for anything that `key` could not have produced with a
    // valid slot.
    static std::optional<CloudID> fromKey(std::string_view key);
    // A fresh identity with a random slot ("%08x" of a uniform 32-bit number).
    static CloudID fresh(CloudProvider p);
    static CloudID freshSFTP() { return fresh(CloudProvider::sftp); }
    // The empty slot or exactly eight characters of "0123456789abcdef".
    static bool isValidSlot(std::string_view slot);

    std::string key() const;
    bool isListed() const { return provider == CloudProvider::sftp || !slot.empty(); }
    std::string masterKeyName() const { return "crypto.masterKey." + key(); }

    friend bool operator==(const CloudID&, const CloudID&) = default;
};

void to_json(nlohmann::json& j, const CloudID& id);
// Throws nlohmann::json::exception on a missing key or an unknown provider.
void from_json(const nlohmann::json& j, CloudID& id);
void to_json(nlohmann::json& j, CloudProvider p);
void from_json(const nlohmann::json& j, CloudProvider& p);

}  // namespace tarvel

template <>
struct std::hash<tarvel::CloudID> {
    size_t operator()(const tarvel::CloudID& id) const noexcept {
        return std::hash<std::string>()(tarvel::Provider::rawValue(id.provider) + "/" + id.slot);
    }
};
