/*
 * Decodes a change-feed page entry by entry, passing each file object on to DriveFile; an
 * exception from one entry abandons the whole page.
 */
#include "CloudRecords/ChangePage.h"

#include "CloudRecords/JsonFields.h"

namespace tarvel {

DriveChange DriveChange::fromJSON(const nlohmann::json& json) {
    DriveChange c;
    c.fileId = json.at("fileId").get<std::string>();
    c.removed = json.at("removed").get<bool>();
    // An absent or null file leaves the field empty, while one that is present but malformed
    // throws.
    if (auto it = json.find("file"); it != json.end() && !it->is_null()) c.file = DriveFile::fromJSON(*it);
    return c;
}

ChangePage ChangePage::fromJSON(const nlohmann::json& json) {
    ChangePage page;
    for (const auto& c : json_fields::array(json, "changes")) page.changes.push_back(DriveChange::fromJSON(c));
    page.nextPageToken = json_fields::optional<std::string>(json, "nextPageToken");
    page.newStartPageToken = json_fields::optional<std::string>(json, "newStartPageToken");
    return page;
}

}  // namespace tarvel
