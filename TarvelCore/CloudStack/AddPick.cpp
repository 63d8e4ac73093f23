#include "CloudStack/AddPick.h"

#include "DriveVolume/ShownNames.h"
#include "Platform/UnicodeText.h"
#include "Store/CloudProperties.h"

#include <array>

namespace tarvel::AddPick {

namespace {

constexpr std::array<std::string_view, 5> kSystemNames = {".fseventsd", ".DS_Store", ".Spotlight-V100", ".Trashes",
                                                          ".TemporaryItems"};
constexpr std::string_view kGoogleNative = "application/vnd.google-apps";

}  // namespace

std::string key(std::string_view name) { return ShownNames::fold(ShownNames::displayName(name)); }

std::set<std::string> taken(const std::string& folderId, const MetadataStore& store) {
    std::vector<Item> children;
    try {
        children = store.children(folderId);
    } catch (...) {
        return {};
    }
    std::set<std::string> keys;
    for (const Item& child : children) {
        if (child.trashedAt || isInternal(child.name)) continue;
        keys.insert(child.shownAs ? ShownNames::fold(*child.shownAs) : key(child.name));
    }
    return keys;
}

bool isInternal(std::string_view name) {
    if (name.starts_with("._") || name.starts_with(".td-")) return true;
    for (std::string_view system : kSystemNames)
        if (name == system) return true;
    return false;
}

std::optional<std::string> refusal(const DriveFile& file) {
    if (file.mimeType == DriveFile::folderMimeType) return kIsFolder;
    if (CloudProperties::isHiddenInternal(file) || isInternal(file.name)) return kInternal;
    if (file.mimeType.starts_with(kGoogleNative)) return kGoogleDoc;
    if (file.trashed == true) return kTrashed;
    if (file.ownedByMe == false) return kShared;
    if (!file.parents || file.parents->empty()) return kShared;
    return std::nullopt;
}

std::optional<std::string> refusal(const DropboxAdd::Entry& entry) {
    if (entry.isFolder) return kIsFolder;
    if (isInternal(entry.name)) return kInternal;
    return std::nullopt;
}

bool isInside(std::string_view path, std::string_view root) {
    const std::string p = lowercased(path);
    std::string r = lowercased(root);
    if (p == r) return true;
    if (!r.ends_with('/')) r += '/';
    return p.starts_with(r);
}

}  // namespace tarvel::AddPick
