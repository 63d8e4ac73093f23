// The path helpers that resolution, kept folders and the tools share. They
// look at the disk as it is now; nothing is cached.
#pragma once

#include "tarveldrive_mcp/Location.h"
#include "tarveldrive_mcp/MCPServer.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvel::mcp {

// `path` made standard lexically ("." removed, ".." folded) without a
// trailing "/" (except for "/" itself).
fs::path standardPath(const fs::path& path);

// Whether anything exists at `path`, following links (a dangling link is nothing).
bool existsFollowing(const fs::path& path);

// `path` with every link resolved, or nothing when it can't be (missing).
std::optional<fs::path> realPath(const fs::path& path);

// A standard absolute path with its deepest existing part resolved and the
// missing components after it appended unresolved. Empty when that part can't
// be resolved (a link loop, a result too long, no permission): an empty path
// lies inside no folder.
fs::path resolveExisting(const fs::path& standard);

// `path` relative to `folder`, given that isContained(path, folder): "" for the
// folder itself.
std::string relativeInside(const std::string& path, const std::string& folder);

// The refusal for a path that would leave the drive.
ToolError outsideError(const std::string& toolPath);

// The parts of a slash-separated text, empty parts dropped.
std::vector<std::string> components(const std::string& text);

// Whether `text` is a UUID in canonical text form, in either case.
bool isUUID(const std::string& text);

// The name in the folder `folder` (a descriptor) that `shown` stands for. A
// name that isn't UTF-8 is shown with U+FFFD in place of its stray bytes; such
// a shown name leads back to the one name on disk it was made from. It is
// refused (ToolError naming `toolPath`) when several names show the same, and
// taken as it is when none does.
std::string nameOnDisk(int folder, const std::string& shown, const std::string& toolPath);

}  // namespace tarvel::mcp
