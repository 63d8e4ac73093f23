// The staged copy of an upload: a real, durable copy of the committed content.
//
// A reflink (FICLONE) where the file system shares blocks, else copy_file_range (with
// a read/write fallback); never a hard link, which would let later writes to the
// source change the bytes under one encryption header and key. The copy, and with
// `syncFolder` the folder holding it, are fsynced before this returns, so a power cut
// cannot leave a row that points at a short copy. Pure file work; any thread.
#pragma once

#include <filesystem>

namespace tarvel::StagedCopy {

// Copies `from` to the new file `to` (0600; an existing file is replaced). Throws
// std::system_error; a failed copy leaves no file at `to`.
void copy(const std::filesystem::path& from, const std::filesystem::path& to);

// fsyncs a file or folder. Throws std::system_error.
void syncPath(const std::filesystem::path& path);

// copy(), with the folder holding `to` synced as well, both at once (see
// DurableFile::syncWithFolder). Throws std::system_error; a failure leaves no file at `to`.
void copyAndSyncFolder(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tarvel::StagedCopy
