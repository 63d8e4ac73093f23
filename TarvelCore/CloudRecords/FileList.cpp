#include "CloudRecords/FileList.h"

#include "CloudRecords/JsonFields.h"

namespace tarvel {

FileList FileList::fromJSON(const nlohmann::json& json) {
    FileList list;
    for (const auto& f : json_fields::array(json, "files")) list.files.push_back(DriveFile::fromJSON(f));
    list.nextPageToken = json_fields::optional<std::string>(json, "nextPageToken");
    return list;
}

}  // namespace tarvel
