// Helpers shared by the records' JSON decoders: optional fields where a missing key
// and null both mean "absent", while a value of the wrong kind fails the decoding
// with nlohmann::json::exception, as a strict decoder must.
#pragma once

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// A base-10 signed 64-bit number as the API writes its 64-bit values: an optional
// "+" or "-", then one or more ASCII digits, nothing else, no overflow; none otherwise.
inline std::optional<int64_t> wholeNumber(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // Parse with the sign so INT64_MIN converts and one past INT64_MAX overflows.
    std::string signedText = (negative ? "-" : "") + std::string(digits);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
    if (ec != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
    return value;
}

}  // namespace tarvel::json_fields
