// Removing what this computer keeps of one cloud account: its staging, chunk-cache and
// scratch folders, and its database file with the write-ahead log and shared-memory
// companions. Errors are ignored (a missing file included): callers remove traces
// that may never have been made. Blocking; any thread.
#pragma once

#include "CloudAccess/CloudID.h"
#include "Store/Paths.h"

#include <filesystem>

namespace tarvel::app {

// The staging, chunk-cache and scratch folders of `id`.
void removeCloudFolders(const Paths& paths, const CloudID& id);
// `db`, then `db` + "-wal", then `db` + "-shm".
void removeDatabase(const std::filesystem::path& db);

}  // namespace tarvel::app
