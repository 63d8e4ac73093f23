/*
 * Hands an item to GIO's trash and turns a failure into an exception, releasing the GIO objects
 * before it throws.
 */
#include "tarveldrive_mcp/Trash.h"

#include <gio/gio.h>

#include <stdexcept>
#include <string>

namespace tarvel::mcp {

void moveToTrash(const std::filesystem::path& location) {
    GFile* file = g_file_new_for_path(location.c_str());
    GError* error = nullptr;
    const gboolean done = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (!done) {
        // Copied into a string first, as g_error_free() releases the text too.
        std::string message = error != nullptr ? error->message : "the item couldn't be moved to the trash";
        if (error != nullptr) g_error_free(error);
        throw std::runtime_error(message);
    }
}

}  // namespace tarvel::mcp
