/*
 * Converts the two kinds of queue rows to and from their tables: fromRow reads the columns by
 * name, and columns() gathers the fields for an insert or update. A field added to a struct has to
 * be added in both directions, or it is lost on the way.
 */
#include "Store/PendingRows.h"

#include "Store/RowCodec.h"

namespace tarvel {

// Values are read by column name but fill the struct by position, so their order must follow the
// member order in the header.
PendingDelete PendingDelete::fromRow(const db::Statement& row) {
    RowReader r(row);
    return PendingDelete{r.text("driveId"), r.real("at"),         r.optInt64("version"), r.optText("md5"),
                         r.flag("verify"),  r.int64("attempts"), r.optReal("retryAt")};
}

Columns PendingDelete::columns() const {
    Columns c;
    c.add("driveId", driveId)
        .add("at", at)
        .add("version", version)
        .add("md5", md5)
        .addFlag("verify", verify)
        .add("attempts", attempts)
        .add("retryAt", retryAt);
    return c;
}

PendingMeta PendingMeta::fromRow(const db::Statement& row) {
    RowReader r(row);
    return PendingMeta{r.text("driveId"), r.optInt64("mode"), r.optText("quarantine"), r.optReal("modified"),
                       r.int64("gen"),    r.real("at"),       r.int64("attempts"),     r.optReal("retryAt")};
}

Columns PendingMeta::columns() const {
    Columns c;
    c.add("driveId", driveId)
        .add("mode", mode)
        .add("quarantine", quarantine)
        .add("modified", modified)
        .add("gen", gen)
        .add("at", at)
        .add("attempts", attempts)
        .add("retryAt", retryAt);
    return c;
}

}  // namespace tarvel
