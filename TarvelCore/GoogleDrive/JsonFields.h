// Helpers shared by the records' JSON decoders: optional fields where a missing key
// and null both mean "absent", while a value of the wrong kind fails the decoding
// with nlohmann::json::exception, as a strict decoder must.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>

namespace tarvel::json_fields {

template <typename T>
std::optional<T> optional(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

// The array under `key`; throws when it is missing or not an array.
inline const nlohmann::json& array(const nlohmann::json& json, const char* key) {
    const auto& value = json.at(key);
    if (!value.is_array()) throw nlohmann::json::type_error::create(302, std::string(key) + " must be an array", &value);
    return value;
}

}  // namespace tarvel::json_fields
