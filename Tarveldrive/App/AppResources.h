// Where the program's own files are: the resource folder beside it
// (<prefix>/share/tarveldrive beside <prefix>/bin, which is also where a build puts
// them), then "tarveldrive/" below the desktop's data folders (XDG_DATA_HOME,
// XDG_DATA_DIRS). Main thread only (the QCoreApplication must exist).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tarvel::app {

// <the program's folder>/../share/tarveldrive.
std::filesystem::path resourceFolder();

// The file `name` in the resource folder, else in the data folders; none when it is
// in neither (a resource the program was built without).
std::optional<std::filesystem::path> locateResource(const std::string& name);

}  // namespace tarvel::app
