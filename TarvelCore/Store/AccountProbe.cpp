#include "Store/AccountProbe.h"

#include "Store/MetadataStore.h"

namespace tarvel {

bool storeHasAccount(const std::filesystem::path& dbFile) {
    try {
        MetadataStore store(dbFile);
        return store.account().has_value();
    } catch (...) {
        // Any failure to open or read means there is nothing to take over.
        return false;
    }
}

}  // namespace tarvel
