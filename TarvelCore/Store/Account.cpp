/*
 * Maps the account row to the plain value and back: fromRow reads the columns by name, and
 * columns() names the same nine for insert and update. A new field has to go into both, or it is
 * lost on reading or on writing.
 */
#include "Store/Account.h"

#include "Store/RowCodec.h"

namespace tarvel {

Account Account::fromRow(const db::Statement& row) {
    RowReader r(row);
    Account a;
    a.id = r.int64("id");
    a.email = r.text("email");
    a.rootId = r.text("rootId");
    a.trashId = r.optText("trashId");
    a.metaId = r.optText("metaId");
    a.changesPageToken = r.optText("changesPageToken");
    a.encryptionEnabled = r.flag("encryptionEnabled");
    a.wholeDrive = r.optText("wholeDrive");
    a.encryptionChosen = r.flag("encryptionChosen");
    return a;
}

Columns Account::columns() const {
    Columns c;
    c.add("id", id)
        .add("email", email)
        .add("rootId", rootId)
        .add("trashId", trashId)
        .add("metaId", metaId)
        .add("changesPageToken", changesPageToken)
        .addFlag("encryptionEnabled", encryptionEnabled)
        .add("wholeDrive", wholeDrive)
        .addFlag("encryptionChosen", encryptionChosen);
    return c;
}

void Account::insert(db::Connection& c) const { columns().insert(c, databaseTableName); }
// Finds the row by this value's id and drops the count of changed rows; setAccount calls
// columns().update itself because it needs that count.
void Account::update(db::Connection& c) const { columns().update(c, databaseTableName, "id", id); }

}  // namespace tarvel
