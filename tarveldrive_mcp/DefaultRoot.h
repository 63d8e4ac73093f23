// Where the drive is mounted when nobody says otherwise: "~/Tarvel Drive".
//
// Header-only so that the MCP server, which links no core code, and the core
// (tarvel::Locations::defaultMountPoint) share the one spelling.
#pragma once

#include <string>

namespace tarvel::mcp {

// The mount point's folder name, directly inside the user's home folder.
inline constexpr const char* kDefaultRootFolderName = "Tarvel Drive";

// The default root as the command line would spell it, tilde included.
inline const std::string kDefaultRootText = std::string("~/") + kDefaultRootFolderName;

}  // namespace tarvel::mcp
