// Making new files durable with one disk flush instead of two in a row: the file and
// the folder that names it are fsynced at once (on two threads), and both have ended
// before a call returns. Nothing throws: each reports success, errno tells why not.
// Thread-safe (they touch only the named files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tarvel::DurableFile {

// fsyncs the open file `fd` and the folder `folder` at once.
bool syncWithFolder(int fd, const std::filesystem::path& folder);

// Makes what was done to the entries of `folder` before the call durable. Callers of
// the same moment share one fsync of the folder (one that began after each of them
// called), so a burst of new files in one folder costs a few folder flushes, not one
// each. A failed fsync fails every caller it was to cover (errno set).
bool syncFolderShared(const std::filesystem::path& folder);

// The step by which writeBehind starts a file's writeback.
inline constexpr int64_t kWritebackStep = int64_t(8) << 20;

// After a write of [offset, offset + length) to `fd`: when the write completed one or
// more whole steps of the file, asks the kernel to start writing them to disk, without
// waiting. A big file's later fsync then waits for its last few megabytes, not for all
// of it at once. Only a hint: failures are ignored.
void writeBehind(int fd, int64_t offset, int64_t length);

// Writes `bytes` to a new file (0600) that must not exist yet and syncs it with its
// folder. A failure leaves no file (unless it existed before).
bool writeNew(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarvel::DurableFile
