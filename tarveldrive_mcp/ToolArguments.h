// How every tool reads its arguments: by name and expected JSON type. A value
// that is missing or of another type counts as absent (a number given as a
// string, "true" given as text, a boolean where a number is wanted).
#pragma once

#include "tarveldrive_mcp/MCPServer.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tarvel::mcp {

inline std::optional<std::string> textArgument(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A whole number: an integer, or a number with no fraction, within 64 bits.
inline std::optional<std::int64_t> wholeNumberArgument(const Json& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        double value = it->get<double>();
        if (!std::isfinite(value) || std::trunc(value) != value || value < -9.2e18 || value > 9.2e18) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

// Only the JSON boolean true is true.
inline bool isTrueArgument(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// Refuses arguments that break the tool's own input schema (a property of the
// wrong JSON type, a number below its minimum or beyond 64 bits), naming the
// field, so nothing is silently taken as absent. Throws ToolError.
void checkArguments(const Json& inputSchema, const Json& args);

// "path": its text, or the empty text (the drive root) when absent.
inline std::string pathArgument(const Json& args) { return textArgument(args, "path").value_or(""); }

}  // namespace tarvel::mcp
