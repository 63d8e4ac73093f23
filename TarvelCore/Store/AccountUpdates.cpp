#include "Store/MetadataStore.h"
#include "Store/RowCodec.h"

namespace tarvel {

void MetadataStore::setAccount(db::WriteTx& tx, const Account& account) {
    if (account.columns().update(tx.db, Account::databaseTableName, "id", account.id) == 0) account.insert(tx.db);
}

bool MetadataStore::setAccountEncryption(bool enabled, bool chosen, const std::optional<std::string>& metaId) {
    return pool_->write([&](db::WriteTx& tx) {
        const db::Value meta = metaId ? db::Value(*metaId) : db::Value();
        return tx.db.execute("UPDATE account SET encryptionEnabled = ?, encryptionChosen = ?, "
                             "metaId = COALESCE(?, metaId)",
                             {int64_t(enabled), int64_t(chosen), meta}) > 0;
    });
}

}  // namespace tarvel
