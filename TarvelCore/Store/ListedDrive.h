// One entry of the cloud list, the three lists together, and their stored JSON form.
//
// A list is stored as the UTF-8 JSON array [{"slot": "...", "name": "...", "tag": n}]
// in data under "googleAccounts", "dropboxAccounts" or "sftpServers". Plain values and
// pure functions; safe from any thread.
#pragma once

#include "CloudAccess/CloudID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

struct ListedDrive {
    std::string slot;  // fixed: the CloudID of the entry is the list's provider and this slot
    std::string name;  // as the user typed it; may be empty
    int64_t tag = 0;   // unique among all clouds and never reused

    friend bool operator==(const ListedDrive&, const ListedDrive&) = default;
};

// The lists of the three providers.
struct CloudListings {
    std::vector<ListedDrive> google;
    std::vector<ListedDrive> dropbox;
    std::vector<ListedDrive> sftp;

    std::vector<ListedDrive>& operator[](CloudProvider p);
    const std::vector<ListedDrive>& operator[](CloudProvider p) const;
};

// The suite key of a provider's list.
std::string listKey(CloudProvider p);

// "google/0a1b2c3d": the key of an entry in a folder map.
std::string entryKey(CloudProvider p, std::string_view slot);

// The stored bytes of a list.
std::string encodeList(const std::vector<ListedDrive>& list);

// Reads stored bytes. None when they are not a JSON array of objects that each hold a
// text "slot", a text "name" and a whole-number "tag" (other keys are ignored).
// Entries whose slot is neither empty nor eight lower-case hexadecimal digits are
// skipped: a slot becomes folder, database and secret names.
std::optional<std::vector<ListedDrive>> decodeList(std::string_view bytes);

}  // namespace tarvel
