/*
 * Finds the MIME type for a file name by its extension. The constructor hands each line of the
 * first file that opens to addLine, which parses it and lets keep store the result in one of two
 * maps, by exact case or by lower case. typeOf only reads those maps, and MIME::of asks the shared
 * table that system() builds on its first call.
 */
#include "Store/MimeTypes.h"

#include "Store/NameFitting.h"

#include <charconv>
#include <fstream>

namespace tarvel {

namespace {

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string_view> splitColons(std::string_view line) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = line.find(':', start);
        parts.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) return parts;
        start = colon + 1;
    }
}

}  // namespace

MimeGlobs::MimeGlobs(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        std::ifstream in(file);
        if (!in) continue;
        // The file name alone picks the line format: only "globs2" lines start with a weight.
        bool weighted = file.filename() == "globs2";
        std::string line;
        while (std::getline(in, line)) addLine(line, weighted);
        return;
    }
}

const MimeGlobs& MimeGlobs::system() {
    static const MimeGlobs table({"/usr/share/mime/globs2", "/usr/share/mime/globs"});
    return table;
}

void MimeGlobs::keep(std::unordered_map<std::string, Entry>& map, std::string key, Entry entry) {
    auto it = map.find(key);
    // Strictly greater, so on equal weights the entry read first stays; a 60 after a 50 replaces
    // it.
    if (it == map.end() || entry.weight > it->second.weight) map[std::move(key)] = std::move(entry);
}

void MimeGlobs::addLine(std::string_view line, bool weighted) {
    if (line.empty() || line[0] == '#') return;
    std::vector<std::string_view> parts = splitColons(line);
    int weight = 50;  // the table's default weight
    size_t first = 0;
    if (weighted) {
        if (parts.size() < 3) return;
        // A field that does not parse leaves weight as it was, so the line counts as 50.
        std::from_chars(parts[0].data(), parts[0].data() + parts[0].size(), weight);
        first = 1;
    } else if (parts.size() < 2) {
        return;
    }
    std::string_view type = parts[first];
    std::string_view glob = parts[first + 1];
    bool caseSensitive = weighted && parts.size() > 3 && parts[3].find("cs") != std::string_view::npos;
    if (type.empty() || glob.size() < 3 || glob.substr(0, 2) != "*.") return;
    std::string_view ext = glob.substr(2);
    if (ext.find_first_of("*?[]") != std::string_view::npos) return;
    // "50:text/x-c++src:*.C:cs" is kept under "C" in sensitive_; without the flag it would go
    // under "c" in folded_.
    if (caseSensitive) keep(sensitive_, std::string(ext), Entry{weight, std::string(type)});
    else keep(folded_, asciiLower(ext), Entry{weight, std::string(type)});
}

std::string MimeGlobs::typeOf(std::string_view name) const {
    std::string_view ext = NameFitting::pathExtension(name);
    if (ext.empty()) return kFallback;
    // The exact-case map goes first, else a folded entry for "c" would hide the one for "C".
    if (auto it = sensitive_.find(std::string(ext)); it != sensitive_.end()) return it->second.type;
    if (auto it = folded_.find(asciiLower(ext)); it != folded_.end()) return it->second.type;
    return kFallback;
}

namespace MIME {
std::string of(std::string_view name) { return MimeGlobs::system().typeOf(name); }
}  // namespace MIME

}  // namespace tarvel
