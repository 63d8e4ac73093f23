/*
 * Turns lists of cloud entries into JSON bytes and back, and builds the keys they are filed under.
 * Encoding takes entries as they are, while decoding checks them: a wrongly shaped element refuses
 * the whole list, but an invalid slot costs only its own entry. A list can therefore come back
 * shorter than it was written.
 */
#include "Store/ListedDrive.h"

#include "Platform/DefaultsSuite.h"
#include "Platform/Log.h"
#include "Platform/JsonInput.h"

#include <nlohmann/json.hpp>

namespace tarvel {
using json = nlohmann::json;

// Returns the member itself, so changes through the reference change the listings. Whatever is
// neither google nor dropbox gets the sftp list.
std::vector<ListedDrive>& CloudListings::operator[](CloudProvider p) {
    return p == CloudProvider::google ? google : p == CloudProvider::dropbox ? dropbox : sftp;
}

const std::vector<ListedDrive>& CloudListings::operator[](CloudProvider p) const {
    return p == CloudProvider::google ? google : p == CloudProvider::dropbox ? dropbox : sftp;
}

std::string listKey(CloudProvider p) {
    switch (p) {
        case CloudProvider::google: return "googleAccounts";
        case CloudProvider::dropbox: return "dropboxAccounts";
        case CloudProvider::sftp: return "sftpServers";
    }
    // Reached only by a value outside the enumerators, and agrees with operator[], which also
    // falls back to sftp.
    return "sftpServers";
}

std::string entryKey(CloudProvider p, std::string_view slot) { return Provider::rawValue(p) + "/" + std::string(slot); }

std::string encodeList(const std::vector<ListedDrive>& list) {
    json array = json::array();
    for (const ListedDrive& entry : list) array.push_back({{"slot", entry.slot}, {"name", entry.name}, {"tag", entry.tag}});
    // A name that is not valid UTF-8 is stored with U+FFFD rather than losing the list.
    return array.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::vector<ListedDrive>> decodeList(std::string_view bytes) {
    json array = JsonInput::parseOrDiscarded(bytes);
    if (array.is_discarded() || !array.is_array()) return std::nullopt;
    std::vector<ListedDrive> list;
    for (const json& item : array) {
        if (!item.is_object()) return std::nullopt;
        auto slot = item.find("slot");
        auto name = item.find("name");
        auto tag = item.find("tag");
        if (slot == item.end() || !slot->is_string() || name == item.end() || !name->is_string() || tag == item.end())
            return std::nullopt;
        std::optional<int64_t> number = DefaultsSuite::wholeNumber(*tag);
        if (!number) return std::nullopt;
        ListedDrive entry{slot->get<std::string>(), name->get<std::string>(), *number};
        // Comes after the shape checks, so an entry with a bad slot and a bad tag still refuses
        // the whole list.
        if (!CloudID::isValidSlot(entry.slot)) {
            static const Logger logger(kCoreSubsystem, "settings");
            logger.error("settings: skipped a cloud list entry with an invalid slot");
            continue;
        }
        list.push_back(std::move(entry));
    }
    return list;
}

}  // namespace tarvel
