// MIME types by file-name extension, from shared-mime-info's glob table (through
// GIO, which reads it). Unknown extensions give "application/octet-stream".
#pragma once

#include <filesystem>
#include <string>

namespace tarvel::mcp {

// The preferred MIME type of the extension of `name`'s last component.
std::string mimeTypeForExtension(const std::filesystem::path& name);

}  // namespace tarvel::mcp
