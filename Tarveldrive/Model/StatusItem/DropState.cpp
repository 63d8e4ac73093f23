/*
 * Fills the observed values the drop panel draws from, composes its texts, and turns a dropped URI
 * list into local paths. The list is read line by line, and an entry that fails a check is skipped
 * without giving up on the rest. Percent-decoding reports a broken escape as no result, which
 * drops that entry whole.
 */
#include "Tarveldrive/Model/StatusItem/DropState.h"

#include <algorithm>

namespace tarvel::app {

void DropState::fill(int64_t itemCount, bool onIcon, std::vector<RecentFolder> folderRows,
                     const std::vector<std::shared_ptr<Cloud>>& connected, const std::shared_ptr<Cloud>& defaultCloud) {
    count.set(itemCount);
    folders.set(std::move(folderRows));
    // Without a default cloud no target is named, and the loop below then lists each connected
    // cloud among the others.
    target.set(connected.size() >= 2 && defaultCloud ? std::optional(defaultCloud->name.get()) : std::nullopt);
    std::vector<std::shared_ptr<Cloud>> rest;
    for (const auto& cloud : connected) {
        if (cloud != defaultCloud) rest.push_back(cloud);
    }
    others.set(std::move(rest));
    iconTargeted.set(onIcon);
}

std::string dropSubtitle(int64_t count, const std::optional<std::string>& target) {
    std::string text;
    // A count of zero or less adds no words, leaving just the target part, if there is one.
    if (count == 1) text = "1 item";
    else if (count > 1) text = std::to_string(count) + " items";
    if (target) text += (text.empty() ? "" : " \u00B7 ") + ("to " + *target);
    return text;
}

std::string dropCloudRowTitle(const std::string& cloudName) { return "or to " + cloudName; }

std::optional<std::string> dropFolderDetail(bool severalClouds, const std::shared_ptr<Cloud>& folderCloud) {
    if (!severalClouds || !folderCloud) return std::nullopt;
    if (folderCloud->id().isListed()) return folderCloud->name.get();
    return Provider::rawValue(folderCloud->id().provider);
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Two characters must follow the percent sign: in "a%4", i is 1 and 1 + 2 reaches the
            // size 3, so the text is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // For "%2F" this is 2 * 16 + 15 = 47, the slash.
            c = char(hi * 16 + lo);
            i += 2;
        }
        // A path never holds a NUL, written raw or escaped: the file calls would stop
        // at it and take the folder before it.
        if (c == '\0') return std::nullopt;
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::vector<std::filesystem::path> localFilesFromUriList(std::string_view uriList) {
    std::vector<std::filesystem::path> files;
    size_t at = 0;
    while (at < uriList.size()) {
        size_t end = uriList.find('\n', at);
        if (end == std::string_view::npos) end = uriList.size();
        std::string_view line = uriList.substr(at, end - at);
        // Advanced before the checks below, so each `continue` moves on to the next line. A last
        // line without a newline sets this past the end, which stops the loop.
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        constexpr std::string_view scheme = "file://";
        if (line.size() < scheme.size()) continue;
        std::string lower(line.substr(0, scheme.size()));
        // The unsigned char parameter matters: tolower is undefined for negative values other than
        // EOF, which a plain char above 127 may become.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (lower != scheme) continue;
        std::string_view rest = line.substr(scheme.size());
        const size_t slash = rest.find('/');
        if (slash == std::string_view::npos) continue;
        std::string host(rest.substr(0, slash));
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (!host.empty() && host != "localhost") continue;
        std::string_view pathPart = rest.substr(slash);
        // A query or fragment is not part of a file's name.
        if (const size_t cut = pathPart.find_first_of("?#"); cut != std::string_view::npos) pathPart = pathPart.substr(0, cut);
        // Decoding follows the cut, so an escaped "%3F" or "%23" stays in the name as a real
        // question mark or hash.
        const auto decoded = percentDecoded(pathPart);
        if (!decoded || decoded->empty() || decoded->front() != '/') continue;
        std::error_code ec;
        // The trailing part of the path need not exist. Failures come back in `ec`, and the entry
        // is then skipped.
        std::filesystem::path canonical = std::filesystem::weakly_canonical(*decoded, ec);
        if (ec || canonical.empty()) continue;
        // Compared in canonical form, so two spellings of one path, or a symlink and its target,
        // are kept once, at the first one's place.
        if (std::find(files.begin(), files.end(), canonical) == files.end()) files.push_back(canonical);
    }
    return files;
}

}  // namespace tarvel::app
