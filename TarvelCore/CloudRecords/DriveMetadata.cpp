/*
 * Builds a JSON object from the fields that are set; an unset field is left out rather than
 * written as null.
 */
#include "CloudRecords/DriveMetadata.h"

#include "Platform/DateText.h"

#include <nlohmann/json.hpp>

namespace tarvel {

nlohmann::json DriveMetadata::toJSON() const {
    nlohmann::json j = nlohmann::json::object();
    if (name) j["name"] = *name;
    if (mimeType) j["mimeType"] = *mimeType;
    if (parents) j["parents"] = *parents;
    if (appProperties) {
        nlohmann::json props = nlohmann::json::object();
        // A property without a value is written as an explicit null, which keeps its key distinct
        // from one not mentioned.
        for (const auto& [key, value] : *appProperties) props[key] = value ? nlohmann::json(*value) : nlohmann::json(nullptr);
        j["appProperties"] = std::move(props);
    }
    if (modifiedTime) j["modifiedTime"] = *modifiedTime;
    if (id) j["id"] = *id;
    return j;
}

std::string DriveMetadata::formatTime(SystemTime time) { return DateText::format(time, 'T') + "Z"; }

}  // namespace tarvel
