// The build's information keys ("TD..."), the stand-in for a bundle's information
// dictionary.
//
// Values come from the configuration compiled in at build time (text, or a Boolean
// for the keys Config.cmake lists as Boolean, such as TDAllowFileSecrets); when the
// environment variable TARVELDRIVE_CONFIG names a JSON object file, its members
// replace or add keys, with whatever JSON kind they hold (so callers must check the
// kind). A missing or unreadable override file is ignored. Read afresh on every call;
// safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tarvel::BundleInfo {

// The value of one key, or none when no layer has it.
std::optional<nlohmann::json> value(const std::string& key);

// The value when it is text; none when missing or of another kind.
std::optional<std::string> text(const std::string& key);

}  // namespace tarvel::BundleInfo
