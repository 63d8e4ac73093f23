// Whether a cloud's database file holds an account row: used once to take over the
// single SFTP server of an installation that predates the cloud list.
#pragma once

#include <filesystem>

namespace tarvel {

// Opens the store at `dbFile` and reports whether it has an account row. False when
// the file cannot be opened, migrated or read. REQUIRES: the file exists.
bool storeHasAccount(const std::filesystem::path& dbFile);

}  // namespace tarvel
