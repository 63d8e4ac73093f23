/*
 * Looks a key up in the JSON file named by the environment, then in the table compiled into the
 * program, and the first layer that holds the key decides.
 */
#include "Platform/BundleInfo.h"

#include "BuildConfig.h"
#include "Platform/FileOps.h"
#include "Platform/JsonInput.h"

#include <cstdlib>

namespace tarvel::BundleInfo {

namespace {

std::optional<nlohmann::json> overrideValue(const std::string& key) {
    const char* file = std::getenv("TARVELDRIVE_CONFIG");
    if (!file || !*file) return std::nullopt;
    std::optional<std::string> text = FileOps::readAll(file);
    if (!text) return std::nullopt;
    nlohmann::json doc = JsonInput::parseOrDiscarded(*text);
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find(key);
    if (it == doc.end()) return std::nullopt;
    return *it;
}

}  // namespace

std::optional<nlohmann::json> value(const std::string& key) {
    // A JSON null in the override file counts as found, so it hides the build value, and text()
    // then reports none.
    if (auto v = overrideValue(key)) return v;
    for (const auto& entry : generated::kBuildConfig) {
        if (entry.key != key) continue;
        // An empty build value means "not configured": the key is absent.
        if (entry.value.empty()) return std::nullopt;
        // The comparison is exact: "true" gives true, while "TRUE" or "1" gives false.
        if (entry.kind == generated::BuildValue::Boolean) return nlohmann::json(entry.value == "true");
        return nlohmann::json(std::string(entry.value));
    }
    return std::nullopt;
}

std::optional<std::string> text(const std::string& key) {
    auto v = value(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

}  // namespace tarvel::BundleInfo
