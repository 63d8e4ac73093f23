#include "DriveVolume/ShownNames.h"

#include "Platform/TextFold.h"
#include "Store/Item.h"
#include "Store/NameFitting.h"

#include <array>

namespace tarvel::ShownNames {

namespace {

constexpr std::array<std::string_view, 5> kJunk = {".fseventsd", ".DS_Store", ".Spotlight-V100", ".Trashes",
                                                   ".TemporaryItems"};

bool isDesktopTrash(std::string_view name) {
    if (name == ".Trash") return true;
    constexpr std::string_view prefix = ".Trash-";
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
    for (char c : name.substr(prefix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string displayName(std::string_view cloudName) {
    // A "/" byte or a NUL byte is always a whole character of its own in UTF-8 (a
    // combining mark after "/" leaves the "/" itself a code point; replacing that code
    // point alone still gives a valid name), so a byte walk is enough here.
    std::string out;
    out.reserve(cloudName.size());
    for (char c : cloudName) {
        if (c == '\0') continue;
        if (c == '/') out += kSlashStandIn;
        else out += c;
    }
    if (out.empty()) return "_";
    if (out == "." || out == "..") return "_" + out;
    return NameFitting::fit(out, "");
}

std::string nameFromShown(std::string_view shown) {
    if (shown == "_") return "";
    if (shown == "_." || shown == "_..") return std::string(shown.substr(1));
    std::string out;
    out.reserve(shown.size());
    for (size_t i = 0; i < shown.size();) {
        if (shown.compare(i, kSlashStandIn.size(), kSlashStandIn) == 0) {
            out += '/';
            i += kSlashStandIn.size();
        } else {
            out += shown[i++];
        }
    }
    return out;
}

std::string fit(std::string_view name, std::string_view suffix) { return NameFitting::fit(name, suffix); }

bool isSystemJunk(std::string_view name, bool atDriveRoot) {
    if (name.size() >= 2 && name[0] == '.' && name[1] == '_') return true;
    for (std::string_view j : kJunk)
        if (name == j) return true;
    return atDriveRoot && isDesktopTrash(name);
}

std::string fold(std::string_view name) { return Item::fold(name); }

std::string canonical(std::string_view name) { return precomposed(name); }

bool sameName(std::string_view a, std::string_view b) { return a == b || canonical(a) == canonical(b); }

}  // namespace tarvel::ShownNames
