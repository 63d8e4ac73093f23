// Small file-system operations the core shares, over POSIX. None throws: each
// reports success, so callers that must ignore failures can; after a failure errno
// tells why.
// Thread-safe (they touch only the named files).
#pragma once

#include "Platform/Clock.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvel::FileOps {

// Writes `bytes` to a new private temporary file beside `path` (created 0600 with
// O_EXCL), optionally fsyncs it, and renames it over `path`.
bool atomicWrite(const std::filesystem::path& path, std::string_view bytes, bool sync = false);
// As atomicWrite, but through `spare`, a file kept beside `path` for its rewrites: the
// bytes go into the spare (made 0600 when missing), which then trades places with
// `path` in one step, so the old contents become the next rewrite's spare and no file
// is made or freed. Where the two cannot trade (no `path` yet, or a file system
// without the exchange) the spare is renamed over `path`. Rewrites of one path must
// not run at once.
bool rewriteWithSpare(const std::filesystem::path& path, const std::filesystem::path& spare, std::string_view bytes,
                      bool sync = false);
// Writes `bytes` to a new file (0600) that must not exist yet.
bool writeNew(const std::filesystem::path& path, std::string_view bytes);
// Appends `bytes` to the file, made 0600 when missing; never through a link.
bool append(const std::filesystem::path& path, std::string_view bytes);
// The whole file, or none when it cannot be read.
std::optional<std::string> readAll(const std::filesystem::path& path);
// Sets the file's modification (and access) time.
bool setModified(const std::filesystem::path& path, SystemTime t);
std::optional<SystemTime> modified(const std::filesystem::path& path);
// User extended attributes ("user." is prefixed here).
bool setAttribute(const std::filesystem::path& path, const std::string& name, std::string_view value);
std::optional<std::string> attribute(const std::filesystem::path& path, const std::string& name);
// Bytes available to this user on the volume holding `path`.
std::optional<int64_t> availableSpace(const std::filesystem::path& path);
// A random UUID in its 36-character lower-case text form.
std::string uuidString();

}  // namespace tarvel::FileOps
