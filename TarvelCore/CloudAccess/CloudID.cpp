#include "CloudAccess/CloudID.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>

namespace tarvel {

const CloudID CloudID::google{CloudProvider::google};
const CloudID CloudID::dropbox{CloudProvider::dropbox};
const CloudID CloudID::sftp{CloudProvider::sftp};

namespace Provider {

std::string rawValue(CloudProvider p) {
    switch (p) {
        case CloudProvider::google: return "google";
        case CloudProvider::dropbox: return "dropbox";
        case CloudProvider::sftp: return "sftp";
    }
    return "google";
}

std::optional<CloudProvider> fromRawValue(std::string_view text) {
    for (CloudProvider p : allCases)
        if (rawValue(p) == text) return p;
    return std::nullopt;
}

std::string displayName(CloudProvider p) {
    switch (p) {
        case CloudProvider::google: return "google drive";
        case CloudProvider::dropbox: return "dropbox";
        case CloudProvider::sftp: return "sftp server";
    }
    return {};
}

std::string shortName(CloudProvider p) {
    switch (p) {
        case CloudProvider::google: return "google";
        case CloudProvider::dropbox: return "dropbox";
        case CloudProvider::sftp: return "the server";
    }
    return {};
}

std::string domainName(CloudProvider p) {
    switch (p) {
        case CloudProvider::google: return "Google Drive";
        case CloudProvider::dropbox: return "Dropbox";
        case CloudProvider::sftp: return "SFTP";
    }
    return {};
}

std::string accountURL(CloudProvider p) {
    switch (p) {
        case CloudProvider::google: return "https://myaccount.google.com/";
        case CloudProvider::dropbox: return "https://www.dropbox.com/account";
        case CloudProvider::sftp: return "https://tarveldrive.com/";
    }
    return {};
}

std::string storageURL(CloudProvider p) {
    switch (p) {
        case CloudProvider::google: return "https://one.google.com/storage";
        case CloudProvider::dropbox: return "https://www.dropbox.com/plans";
        case CloudProvider::sftp: return "https://tarveldrive.com/";
    }
    return {};
}

}  // namespace Provider

bool CloudID::isValidSlot(std::string_view slot) {
    if (slot.empty()) return true;
    if (slot.size() != 8) return false;
    for (char c : slot)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<CloudID> CloudID::fromKey(std::string_view key) {
    if (auto p = Provider::fromRawValue(key)) return CloudID(*p);
    size_t dash = key.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto p = Provider::fromRawValue(key.substr(0, dash));
    std::string_view slot = key.substr(dash + 1);
    if (!p || slot.empty() || !isValidSlot(slot)) return std::nullopt;
    return CloudID(*p, std::string(slot));
}

CloudID CloudID::fresh(CloudProvider p) {
    static thread_local std::mt19937 rng{std::random_device{}()};
    uint32_t n = std::uniform_int_distribution<uint32_t>()(rng);
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", n);
    return CloudID(p, buf);
}

std::string CloudID::key() const {
    std::string raw = Provider::rawValue(provider);
    return slot.empty() ? raw : raw + "-" + slot;
}

void to_json(nlohmann::json& j, CloudProvider p) { j = Provider::rawValue(p); }

void from_json(const nlohmann::json& j, CloudProvider& p) {
    auto parsed = Provider::fromRawValue(j.get<std::string>());
    if (!parsed) throw nlohmann::json::other_error::create(501, "unknown cloud provider", &j);
    p = *parsed;
}

void to_json(nlohmann::json& j, const CloudID& id) { j = {{"provider", id.provider}, {"slot", id.slot}}; }

void from_json(const nlohmann::json& j, CloudID& id) {
    id.provider = j.at("provider").get<CloudProvider>();
    id.slot = j.at("slot").get<std::string>();
}

}  // namespace tarvel
