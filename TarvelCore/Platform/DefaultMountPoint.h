// Where the drive is mounted when nobody says otherwise: "~/Tarvel Drive".
//
// Header-only and free of core types, so that the MCP server, which links no core
// code, and the core (Locations::defaultMountPoint, the mount program) share the one
// spelling.
#pragma once

#include <string>

namespace tarvel {

// The mount point's folder name, directly inside the user's home folder.
inline constexpr const char* kDefaultMountFolderName = "Tarvel Drive";

// The default mount point as a command line would spell it, tilde included.
inline const std::string kDefaultMountText = std::string("~/") + kDefaultMountFolderName;

}  // namespace tarvel
