// Writes JSON compactly, keys in the order the value keeps them (sorted), with
// "/" unescaped and every text made valid UTF-8 first: the reply lines of the
// server. Built for large texts (a 4 MiB read): runs of bytes that need no
// escape are copied whole.
// Pure functions: safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tarvel::mcp {

// Appends `value` as one line of JSON.
void writeJson(std::string& out, const nlohmann::json& value);

// Appends `text` as a JSON string, quotes included.
void writeJsonString(std::string& out, std::string_view text);

}  // namespace tarvel::mcp
