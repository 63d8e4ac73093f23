#include "tarveldrive_mcp/MimeTypes.h"

#include <gio/gio.h>

namespace tarvel::mcp {

std::string mimeTypeForExtension(const std::filesystem::path& name) {
    static constexpr const char* kUnknown = "application/octet-stream";
    std::string extension = name.filename().extension().string();
    if (extension.size() < 2) return kUnknown;
    // Only the extension counts: a made-up stem keeps whole-name globs
    // ("Makefile", "README") out of the answer.
    std::string probe = "file" + extension;
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(probe.c_str(), nullptr, 0, &uncertain);
    std::string result = kUnknown;
    if (type != nullptr) {
        if (gchar* mime = g_content_type_get_mime_type(type)) {
            result = mime;
            g_free(mime);
        }
        g_free(type);
    }
    return result;
}

}  // namespace tarvel::mcp
