// Copies a local folder tree into the demo's drive folder on the local Google Drive
// server, as files this app made. Folders and regular files only (links, devices and
// names that are not UTF-8 are skipped), in name order, within fixed limits so a wrong
// folder cannot fill the server's memory: at most kMaxEntries entries, kMaxBytes of
// contents and kMaxDepth folder levels. Throws std::runtime_error when a limit is
// passed (nothing is undone: the caller drops the whole server),
// std::filesystem::filesystem_error when the tree cannot be read. Not thread-safe;
// the server itself is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarvel::testing {
class FakeGoogleDrive;
}

namespace tarvel::demo {

inline constexpr int kMaxEntries = 1000;
inline constexpr int64_t kMaxBytes = int64_t(64) << 20;
inline constexpr int kMaxDepth = 8;

void addSampleTree(testing::FakeGoogleDrive& drive, const std::filesystem::path& dir, const std::string& parentId);

}  // namespace tarvel::demo
