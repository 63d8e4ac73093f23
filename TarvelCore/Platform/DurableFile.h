// Making new files durable with one disk flush instead of two in a row: the file and
// the folder that names it are fsynced at once (on two threads), and both have ended
// before a call returns. Nothing throws: each reports success, errno tells why not.
// Thread-safe (they touch only the named files).
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvel::DurableFile {

// fsyncs the open file `fd` and the folder `folder` at once.
bool syncWithFolder(int fd, const std::filesystem::path& folder);

// Writes `bytes` to a new file (0600) that must not exist yet and syncs it with its
// folder. A failure leaves no file (unless it existed before).
bool writeNew(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarvel::DurableFile
