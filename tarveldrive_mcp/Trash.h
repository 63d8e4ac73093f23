// This machine's trash: the freedesktop trash (GIO's g_file_trash), which keeps
// the item with a record of where it came from so the file manager can put it back.
#pragma once

#include <filesystem>

namespace tarvel::mcp {

// Moves the item at `location` (a link itself, never what it points to) to the
// trash. Throws std::runtime_error with the platform's description on failure.
void moveToTrash(const std::filesystem::path& location);

}  // namespace tarvel::mcp
