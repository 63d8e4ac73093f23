// The records Dropbox answers with, as the Dropbox client reads them: one entry's
// metadata (`DropboxMeta`), a listing page, and the readers of Dropbox's tagged
// unions (`tagPath`) and of keys buried in error bodies (`deepValue`).
//
// Decoding is strict: a required key that is missing, or a listed key whose value
// has the wrong JSON kind, throws nlohmann::json::exception (callers turn that into
// DriveError invalidResponse); keys not listed are ignored. Plain values and pure
// functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::dropbox {

// One file, folder or deletion entry.
struct DropboxMeta {
    std::optional<std::string> tag;  // ".tag": "file", "folder" or "deleted"
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> path_lower;
    std::optional<std::string> rev;
    std::optional<int64_t> size;
    std::optional<std::string> content_hash;
    std::optional<std::string> server_modified;
    std::optional<std::string> client_modified;

    bool isFolderTag() const { return tag && *tag == "folder"; }

    static DropboxMeta fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;

    friend bool operator==(const DropboxMeta&, const DropboxMeta&) = default;
};

// A page of "files/list_folder" or "files/list_folder/continue".
struct Listing {
    std::vector<DropboxMeta> entries;
    std::string cursor;
    bool has_more = false;

    static Listing fromJSON(const nlohmann::json& json);
};

// The ".tag" values of a union, outermost first, joined by "/": {".tag": "failure",
// "failure": {".tag": "path", ...}} gives "failure/path/...". Empty for a value that
// is not an object or has no text ".tag".
std::string tagPath(const nlohmann::json& value);

// The first value stored under `key`: in `value` itself when it is an object holding
// it, else in its nested object values, depth first; arrays are not searched.
const nlohmann::json* deepValue(std::string_view key, const nlohmann::json& value);

// A byte count or offset from an answer: an integer within 0...INT64_MAX, else none
// (a value that would wrap or run backwards is never taken).
std::optional<int64_t> byteCount(const nlohmann::json* value);

// A required text field of an answer object; throws nlohmann::json::exception when it
// is missing or not text.
std::string requiredText(const nlohmann::json& json, const char* key);

}  // namespace tarvel::dropbox
