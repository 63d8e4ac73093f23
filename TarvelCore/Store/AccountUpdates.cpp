/*
 * Writes the account row, whole or in part. setAccount works inside the caller's transaction,
 * while the other two open their own and return whether a row was changed, so false also covers a
 * missing account.
 */
#include "Store/MetadataStore.h"
#include "Store/RowCodec.h"

namespace tarvel {

// Updates first and inserts only when no row has this id, so repeated calls keep a single row.
void MetadataStore::setAccount(db::WriteTx& tx, const Account& account) {
    if (account.columns().update(tx.db, Account::databaseTableName, "id", account.id) == 0) account.insert(tx.db);
}

bool MetadataStore::setAccountEncryption(bool enabled, bool chosen, const std::optional<std::string>& metaId) {
    return pool_->write([&](db::WriteTx& tx) {
        // An absent metaId is bound as NULL, and COALESCE then keeps the stored one; this call
        // cannot clear it.
        const db::Value meta = metaId ? db::Value(*metaId) : db::Value();
        return tx.db.execute("UPDATE account SET encryptionEnabled = ?, encryptionChosen = ?, "
                             "metaId = COALESCE(?, metaId)",
                             {int64_t(enabled), int64_t(chosen), meta}) > 0;
    });
}

bool MetadataStore::swapChangesPageToken(const std::optional<std::string>& expected, const std::string& token,
                                         const std::optional<std::string>& root) {
    return pool_->write([&](db::WriteTx& tx) {
        // IS, unlike =, matches NULL with NULL, so an absent `expected` finds a row that has no
        // token yet.
        const db::Value was = expected ? db::Value(*expected) : db::Value();
        if (!root)
            return tx.db.execute("UPDATE account SET changesPageToken = ? WHERE changesPageToken IS ?", {token, was}) > 0;
        return tx.db.execute("UPDATE account SET changesPageToken = ? WHERE changesPageToken IS ? AND rootId = ?",
                             {token, was, *root}) > 0;
    });
}

}  // namespace tarvel
