/*
 * Turns account and cloud names into folder names that stay distinct after folding. Each name
 * passes through usableFolderName, and the provider's own name steps in when nothing usable is
 * left. defaultFolderNames settles the two default accounts first; folderMap then treats those
 * names as taken and numbers each clashing cloud until its folded form is free. fitName shortens
 * the name rather than the number, so a long name still gets a distinct ending.
 */
#include "Store/FolderNames.h"

#include "Platform/TextFold.h"
#include "Platform/UnicodeText.h"

#include <algorithm>
#include <set>

namespace tarvel {

std::string fitName(std::string_view name, std::string_view suffix) {
    // The test keeps the unsigned subtraction from wrapping. The suffix " 2" leaves 253 bytes for
    // the name; a suffix of 255 bytes or more leaves none and is returned whole.
    size_t room = suffix.size() >= kMaxFolderNameBytes ? 0 : kMaxFolderNameBytes - suffix.size();
    return prefixFitting(name, room) + std::string(suffix);
}

std::optional<std::string> usableFolderName(std::string_view name) {
    std::string cleaned(name);
    std::replace(cleaned.begin(), cleaned.end(), '/', '-');
    std::replace(cleaned.begin(), cleaned.end(), ':', '-');
    cleaned = trimWhitespace(cleaned);
    // Tested after trimming, so white space in front of a dot does not hide it.
    if (cleaned.empty() || cleaned.front() == '.') return std::nullopt;
    // A first character longer than the limit leaves nothing: not a usable name.
    std::string fitted = fitName(cleaned, "");
    if (fitted.empty()) return std::nullopt;
    return fitted;
}

DefaultFolderNames defaultFolderNames(const std::optional<std::string>& googleName,
                                      const std::optional<std::string>& dropboxName) {
    auto pick = [](const std::optional<std::string>& name, CloudProvider p) {
        std::optional<std::string> usable = name ? usableFolderName(*name) : std::nullopt;
        return usable ? *usable : Provider::domainName(p);
    };
    DefaultFolderNames names{pick(googleName, CloudProvider::google), pick(dropboxName, CloudProvider::dropbox)};
    // "Work" and "work" fold alike, so the second becomes "work 2".
    if (foldName(names.google) == foldName(names.dropbox)) names.dropbox = fitName(names.dropbox, " 2");
    return names;
}

std::map<std::string, std::string> folderMap(const CloudListings& listings, const DefaultFolderNames& defaults) {
    std::set<std::string> taken = {foldName(defaults.google), foldName(defaults.dropbox),
                                   foldName(Provider::domainName(CloudProvider::google)),
                                   foldName(Provider::domainName(CloudProvider::dropbox))};
    struct Entry {
        CloudProvider provider;
        const ListedDrive* drive;
    };
    std::vector<Entry> entries;
    for (CloudProvider p : Provider::allCases)
        for (const ListedDrive& drive : listings[p]) entries.push_back({p, &drive});
    // Clouds with equal tags keep the order of Provider::allCases and, within one provider, of its
    // listing.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.drive->tag < b.drive->tag; });

    std::map<std::string, std::string> folders;
    for (const Entry& e : entries) {
        std::optional<std::string> usable = usableFolderName(e.drive->name);
        std::string base = usable ? *usable : Provider::domainName(e.provider);
        std::string candidate = base;
        std::string folded = foldName(candidate);
        for (int n = 2; taken.count(folded) != 0; ++n) {
            // Built from `base` each time, so the third "Work" becomes "Work 3" and not "Work 2
            // 3".
            candidate = fitName(base, " " + std::to_string(n));
            folded = foldName(candidate);
        }
        taken.insert(std::move(folded));
        folders[entryKey(e.provider, e.drive->slot)] = std::move(candidate);
    }
    return folders;
}

}  // namespace tarvel
