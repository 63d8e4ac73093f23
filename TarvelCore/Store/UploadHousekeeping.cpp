// Reads the upload engine needs for resuming paused rows and for sweeping its
// staging folder.
#include "Store/MetadataStore.h"
#include "Store/RowCodec.h"
#include "Store/StoreSql.h"

namespace tarvel {

std::vector<Upload> MetadataStore::pausedUploads() const {
    return pool_->read([](db::ReadTx& tx) {
        return sql::rows<Upload>(tx.db, "SELECT * FROM uploads WHERE state = 'paused' ORDER BY rowid");
    });
}

std::set<std::string> MetadataStore::uploadsOwningStagedFiles() const {
    return pool_->read([](db::ReadTx& tx) {
        std::vector<std::string> ids = sql::texts(
            tx.db, "SELECT id FROM uploads WHERE state != 'done' "
                   "OR (sessionURL IS NOT NULL AND resultDriveId IS NULL)");
        return std::set<std::string>(ids.begin(), ids.end());
    });
}

}  // namespace tarvel
