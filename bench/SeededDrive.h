// A store signed in to a drive whose folder "root" is listed and holds `children`
// (rows whose parent is "root"): where the volume benchmarks start from.
#pragma once

#include "CloudRecords/DriveFile.h"
#include "Store/MetadataStore.h"

#include <string>
#include <vector>

namespace tarvel::bench {

inline void seedDrive(MetadataStore& store, std::vector<Item> children = {}) {
    store.setAccount(Account("me", "root", "trash", std::nullopt, "token", false, std::nullopt, true));
    children.insert(children.begin(),
                    Item("root", std::nullopt, "Drive", std::nullopt, true, 0, std::string(DriveFile::folderMimeType),
                         std::nullopt, 1, std::nullopt, false, false, std::nullopt, std::nullopt));
    store.upsert(children, false);
    store.markListed("root");
}

}  // namespace tarvel::bench
