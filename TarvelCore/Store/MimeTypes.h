// The MIME type sent to a cloud for a file name, looked up by its extension in the
// shared MIME-info glob table ("/usr/share/mime/globs2", else the older "globs").
// Names without an extension, and extensions the table does not know, give
// "application/octet-stream".
//
// The system table is read once, on first use, and shared; lookups are safe from
// any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvel {

class MimeGlobs {
public:
    static constexpr const char* kFallback = "application/octet-stream";

    // Reads the first of `files` that can be opened: "weight:type:glob[:flags]" lines
    // (globs2) or "type:glob" lines (globs). Only simple "*.ext" globs are kept; of
    // several types for one extension the highest weight wins, then the first listed.
    // No readable file gives an empty table.
    explicit MimeGlobs(const std::vector<std::filesystem::path>& files);

    // The table of this machine, read once.
    static const MimeGlobs& system();

    // The type of `name`'s extension, or kFallback.
    std::string typeOf(std::string_view name) const;

private:
    struct Entry {
        int weight;
        std::string type;
    };
    void addLine(std::string_view line, bool weighted);
    static void keep(std::unordered_map<std::string, Entry>& map, std::string key, Entry entry);

    std::unordered_map<std::string, Entry> folded_;     // lower-case extension
    std::unordered_map<std::string, Entry> sensitive_;  // case-sensitive globs
};

namespace MIME {
// MimeGlobs::system().typeOf(name).
std::string of(std::string_view name);
}  // namespace MIME

}  // namespace tarvel
