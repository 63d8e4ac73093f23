// The staged copy of an upload: a durable copy of the committed content, or a second
// name of a file whose owner never changes it in place again.
//
// A reflink (FICLONE) where the file system shares blocks, else copy_file_range (with
// a read/write fallback); a hard link only for a source that is never written in
// place again (shareAndSyncFolder), as a link would otherwise let later writes change
// the bytes under one encryption header and key. The copy, and with
// `syncFolder` the folder holding it, are fsynced before this returns, so a power cut
// cannot leave a row that points at a short copy. Pure file work; any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvel::StagedCopy {

// Copies `from` to the new file `to` (0600; an existing file is replaced). Throws
// std::system_error; a failed copy leaves no file at `to`.
void copy(const std::filesystem::path& from, const std::filesystem::path& to);

// fsyncs a file or folder. Throws std::system_error.
void syncPath(const std::filesystem::path& path);

// copy(), with the folder holding `to` synced as well, that flush shared with the other
// copies made into it at the same moment (see DurableFile::syncFolderShared). Throws std::system_error; a failure leaves no file at `to`.
void copyAndSyncFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// copyAndSyncFolder() for a source whose owner never changes its bytes again in place
// (a later change goes to a new file put in its place, see detach()): `to` becomes a
// second name of the same file, which costs neither a copy nor a new file. Falls back
// to the copy where the file system cannot link the two.
void shareAndSyncFolder(const std::filesystem::path& from, const std::filesystem::path& to);

// shareAndSyncFolder() without the folder's sync: `to` and its bytes are durable, its
// name in the folder only once the caller syncs the folder (several new names at once).
void share(const std::filesystem::path& from, const std::filesystem::path& to);

// Before a change of the bytes of a file shared by shareAndSyncFolder(): puts a private
// copy of it in its place (through a temporary name beside it: `path`, a new UUID and
// `tempSuffix`), so the shared bytes stay as they were staged. Nothing to do, and no
// name made, for a file with one name (every write asks). Throws std::system_error; a
// failure leaves `path` as it was and no temporary file.
void detach(const std::filesystem::path& path, std::string_view tempSuffix);

}  // namespace tarvel::StagedCopy
