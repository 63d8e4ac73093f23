// The texts the Dropbox client sends besides plain JSON bodies: the
// "Dropbox-API-Arg" header, commit dictionaries, the upload-session URL kept in
// upload rows, and Dropbox's content hash. Pure functions; safe from any thread.
#pragma once

#include "Platform/Clock.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::dropbox {

inline constexpr int64_t hashBlockSize = 4'194'304;

// The "Dropbox-API-Arg" text: compact JSON, keys sorted at every level, slashes
// plain, every UTF-16 unit from U+007F up written as \uXXXX (lower-case hex; a
// character beyond the BMP as its two surrogates), control characters escaped as
// JSON escapes, so the header holds printable ASCII only. "{}" when the value cannot
// be written (a text that is not UTF-8).
std::string apiArg(const nlohmann::json& arguments);

// Dropbox's content hash: SHA-256 of each 4 MiB block, SHA-256 of the concatenated
// block digests, as 64 lower-case hex digits.
std::string contentHash(std::string_view bytes);
// The same over `total` bytes read block by block (never more than one block held).
// REQUIRES: `read` returns exactly the bytes asked for, or throws.
std::string contentHash(int64_t total, const std::function<std::string(int64_t offset, size_t count)>& read);

// {"path", "mode", "autorename": true, "mute": true} plus "client_modified"
// ("YYYY-MM-DDTHH:MM:SSZ") when `modified` parses as RFC 3339 within the years this
// system can represent; nothing for an unparsable time.
nlohmann::json commitArg(const std::string& path, const nlohmann::json& mode,
                         const std::optional<std::string>& modified);
// {".tag": "update", "update": rev}
nlohmann::json updateMode(const std::string& rev);

// "dropbox-upload:<session id, percent-encoded>?commit=<base64url of the commit JSON>".
std::string sessionURL(const std::string& sessionId, const nlohmann::json& commit);

struct SessionParts {
    std::string sessionId;  // empty when no session was opened yet
    nlohmann::json commit;  // an object
};
// Reads a session URL back. Throws DriveError uploadSessionExpired for another form,
// no "commit" item or a commit that is not a JSON object; CryptoError badBase64 for
// a commit that is not base64url; nlohmann::json::parse_error for one that is no JSON.
SessionParts sessionParts(std::string_view url);

}  // namespace tarvel::dropbox
