// The per-cloud database format and the ordered, named migrations that bring a file
// of any earlier version, or an empty file, up to date. Identifiers are never
// changed, removed or reordered; new migrations go at the end.
#include "Store/MetadataStore.h"

#include "Store/Item.h"

#include <set>

namespace tarvel {

namespace {

using db::WriteTx;

std::set<std::string> columnNames(WriteTx& tx, const std::string& table) {
    std::set<std::string> names;
    auto stmt = tx.db.prepare("SELECT name FROM pragma_table_info(?)");
    stmt->bind(1, table);
    while (stmt->step()) names.insert(stmt->text(0));
    return names;
}

// `definition` starts with the column's name.
void addColumnsIfMissing(WriteTx& tx, const std::string& table, std::initializer_list<std::string> definitions) {
    std::set<std::string> existing = columnNames(tx, table);
    for (const std::string& def : definitions) {
        std::string name = def.substr(0, def.find(' '));
        if (name.front() == '"') name = name.substr(1, name.size() - 2);
        if (!existing.count(name)) tx.db.exec("ALTER TABLE " + table + " ADD COLUMN " + def);
    }
}

void v1(WriteTx& tx) {
    tx.db.exec(R"(
CREATE TABLE items (
  driveId TEXT NOT NULL PRIMARY KEY,
  parentId TEXT,
  name TEXT NOT NULL,
  encName TEXT,
  isFolder BOOLEAN NOT NULL,
  size INTEGER NOT NULL,
  mime TEXT,
  md5 TEXT,
  version INTEGER,
  modifiedTime DATETIME,
  isEncrypted BOOLEAN NOT NULL,
  pinned BOOLEAN NOT NULL,
  lastOpenedAt DATETIME,
  trashedAt DATETIME,
  origParentId TEXT
);
CREATE INDEX index_items_on_parentId ON items(parentId);
CREATE TABLE account (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  email TEXT NOT NULL,
  rootId TEXT NOT NULL,
  trashId TEXT,
  metaId TEXT,
  changesPageToken TEXT,
  encryptionEnabled BOOLEAN NOT NULL
);
CREATE TABLE uploads (
  id TEXT NOT NULL PRIMARY KEY,
  localPath TEXT,
  bookmark BLOB,
  parentId TEXT NOT NULL,
  targetDriveId TEXT,
  name TEXT NOT NULL,
  size INTEGER NOT NULL,
  mime TEXT,
  state TEXT NOT NULL,
  sessionURL TEXT,
  "offset" INTEGER NOT NULL,
  attempts INTEGER NOT NULL,
  lastError TEXT,
  retryAt DATETIME,
  pausedReason TEXT,
  createdAt DATETIME NOT NULL,
  baseVersion INTEGER,
  encrypt BOOLEAN NOT NULL
);
CREATE INDEX index_uploads_on_state ON uploads(state);
CREATE TABLE requests (
  requestId TEXT NOT NULL PRIMARY KEY,
  folderId TEXT NOT NULL,
  pubKey BLOB NOT NULL,
  privWrapped BLOB NOT NULL,
  createdAt DATETIME NOT NULL,
  label TEXT
);
CREATE TABLE recentFolders (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  usedAt DATETIME NOT NULL
);
)");
}

void v3UploadResult(WriteTx& tx) {
    tx.db.exec(R"(
ALTER TABLE uploads ADD COLUMN resultDriveId TEXT;
ALTER TABLE uploads ADD COLUMN resultVersion INTEGER;
ALTER TABLE uploads ADD COLUMN renamedLate BOOLEAN NOT NULL DEFAULT 0;
ALTER TABLE uploads ADD COLUMN baseHash TEXT;
ALTER TABLE uploads ADD COLUMN resultHash TEXT;
)");
}

void v4Names(WriteTx& tx) {
    tx.db.exec("ALTER TABLE items ADD COLUMN folded TEXT NOT NULL DEFAULT ''; ALTER TABLE items ADD COLUMN shownAs TEXT;");
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto read = tx.db.prepare("SELECT driveId, name FROM items");
        while (read->step()) rows.emplace_back(read->text(0), read->text(1));
    }
    auto update = tx.db.prepare("UPDATE items SET folded = ? WHERE driveId = ?");
    for (const auto& [id, name] : rows) {
        update->reset();
        update->bind(1, Item::fold(name)).bind(2, id).run();
    }
    tx.db.exec("CREATE INDEX items_parent_folded ON items(parentId, folded)");
}

void v5LocalChanges(WriteTx& tx) {
    tx.db.exec("CREATE TABLE localChanges (driveId TEXT NOT NULL PRIMARY KEY, at DOUBLE NOT NULL)");
}

void v6CancelRequested(WriteTx& tx) {
    tx.db.exec("ALTER TABLE uploads ADD COLUMN cancelRequested BOOLEAN NOT NULL DEFAULT 0");
}

void v7StaleNames(WriteTx& tx) {
    tx.db.exec(R"(
CREATE TABLE staleNames (
  dir TEXT NOT NULL,
  name TEXT NOT NULL,
  itemId INTEGER NOT NULL,
  foundAt DATETIME NOT NULL,
  releasingAt DATETIME,
  PRIMARY KEY (dir, name)
))");
}

void v8WholeDrive(WriteTx& tx) {
    tx.db.exec(R"(
ALTER TABLE account ADD COLUMN wholeDrive TEXT;
ALTER TABLE account ADD COLUMN mountRootId TEXT;
ALTER TABLE items ADD COLUMN appAuthorized BOOLEAN;
)");
}

void v9Tampered(WriteTx& tx) { tx.db.exec("ALTER TABLE items ADD COLUMN tampered BOOLEAN NOT NULL DEFAULT 0"); }

void v10EncryptionChosen(WriteTx& tx) {
    addColumnsIfMissing(tx, "account", {"encryptionChosen BOOLEAN NOT NULL DEFAULT 1"});
}

void v11Symlinks(WriteTx& tx) {
    addColumnsIfMissing(tx, "items",
                        {"linkTarget TEXT", "linkReal BOOLEAN NOT NULL DEFAULT 0", "linkForeign BOOLEAN NOT NULL DEFAULT 0"});
}

void v12Mode(WriteTx& tx) { addColumnsIfMissing(tx, "items", {"mode INTEGER", "quarantine TEXT"}); }

void v13FileIds(WriteTx& tx) {
    addColumnsIfMissing(tx, "items", {"fileId INTEGER"});
    tx.db.exec(
        "CREATE TABLE IF NOT EXISTS fileIds (next INTEGER NOT NULL);\n"
        "UPDATE items SET fileId = 16 + rowid WHERE fileId IS NULL;\n"
        // The maximum sits in a subquery: an aggregate over items would yield a row
        // even when the WHERE clause is false, adding a second counter row.
        "INSERT INTO fileIds (next) SELECT IFNULL((SELECT MAX(fileId) FROM items), 16) + 1\n"
        "    WHERE NOT EXISTS (SELECT 1 FROM fileIds);");
}

void v14Xattrs(WriteTx& tx) {
    tx.db.exec(R"(
CREATE TABLE IF NOT EXISTS xattrs (
  driveId TEXT NOT NULL REFERENCES items(driveId) ON DELETE CASCADE,
  name TEXT NOT NULL,
  value BLOB NOT NULL,
  PRIMARY KEY (driveId, name)
))");
}

void v15LocalFirst(WriteTx& tx) {
    tx.db.exec(R"(
CREATE TABLE IF NOT EXISTS pendingDeletes (
  driveId TEXT NOT NULL PRIMARY KEY REFERENCES items(driveId) ON DELETE CASCADE,
  at DOUBLE NOT NULL,
  version INTEGER,
  md5 TEXT,
  verify BOOLEAN NOT NULL DEFAULT 0,
  attempts INTEGER NOT NULL DEFAULT 0,
  retryAt DOUBLE
);
CREATE TABLE IF NOT EXISTS refusedChanges (
  n INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  name TEXT NOT NULL,
  reason TEXT NOT NULL,
  at DOUBLE NOT NULL
);
CREATE INDEX IF NOT EXISTS uploads_parent ON uploads(parentId);
CREATE INDEX IF NOT EXISTS uploads_target ON uploads(targetDriveId);
)");
}

void v16ListedFolders(WriteTx& tx) {
    tx.db.exec(R"(
CREATE TABLE IF NOT EXISTS listedFolders (
  driveId TEXT NOT NULL PRIMARY KEY REFERENCES items(driveId) ON DELETE CASCADE,
  at DOUBLE NOT NULL
))");
}

void v17LocalMeta(WriteTx& tx) {
    tx.db.exec(R"(
CREATE TABLE IF NOT EXISTS pendingMeta (
  driveId TEXT NOT NULL PRIMARY KEY REFERENCES items(driveId) ON DELETE CASCADE,
  mode INTEGER,
  quarantine TEXT,
  modified DOUBLE,
  gen INTEGER NOT NULL DEFAULT 0,
  at DOUBLE NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  retryAt DOUBLE
))");
    addColumnsIfMissing(tx, "uploads", {"props TEXT"});
    addColumnsIfMissing(tx, "items", {"localModified DATETIME"});
}

void v18GeneratedIds(WriteTx& tx) {
    tx.db.exec(R"(
CREATE TABLE IF NOT EXISTS idPool (
  id TEXT NOT NULL PRIMARY KEY,
  at DOUBLE NOT NULL
);
CREATE TABLE IF NOT EXISTS pendingCreates (
  driveId TEXT NOT NULL PRIMARY KEY REFERENCES items(driveId) ON DELETE CASCADE,
  at DOUBLE NOT NULL,
  attempts INTEGER NOT NULL DEFAULT 0,
  retryAt DOUBLE
);
)");
}

void v19DropboxAlias(WriteTx& tx) {
    tx.db.exec(R"(
CREATE TABLE IF NOT EXISTS idAlias (
  alias TEXT NOT NULL PRIMARY KEY REFERENCES items(driveId) ON DELETE CASCADE,
  real TEXT NOT NULL UNIQUE
))");
}

void v20AccessTimes(WriteTx& tx) { addColumnsIfMissing(tx, "items", {"accessedAt DATETIME"}); }

// A counter of the item changes that can alter a name search's answer (NameIndex): a
// row added or removed (a replace is both, and moves rowids), and a change of the
// name, of being in the trash, of the opened time or of the folder flag. Upload
// progress, sizes and sync state leave it alone, so the search keeps its names
// across them. Triggers live in the file: every writer keeps the counter, including
// a mount daemon built before this migration.
void v21NameChanges(WriteTx& tx) {
    tx.db.exec(R"(
CREATE TABLE IF NOT EXISTS nameChanges (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  counter INTEGER NOT NULL
);
INSERT OR IGNORE INTO nameChanges (id, counter) VALUES (1, 0);
CREATE TRIGGER IF NOT EXISTS items_name_added AFTER INSERT ON items
BEGIN UPDATE nameChanges SET counter = counter + 1; END;
CREATE TRIGGER IF NOT EXISTS items_name_removed AFTER DELETE ON items
BEGIN UPDATE nameChanges SET counter = counter + 1; END;
CREATE TRIGGER IF NOT EXISTS items_name_changed AFTER UPDATE OF name, trashedAt, lastOpenedAt, isFolder ON items
WHEN OLD.name IS NOT NEW.name OR (OLD.trashedAt IS NULL) != (NEW.trashedAt IS NULL)
  OR OLD.lastOpenedAt IS NOT NEW.lastOpenedAt OR OLD.isFolder IS NOT NEW.isFolder
BEGIN UPDATE nameChanges SET counter = counter + 1; END;
)");
}

void v22OpenedBy(WriteTx& tx) { addColumnsIfMissing(tx, "items", {"lastOpenedBy TEXT"}); }

// The scheduler asks for the oldest queued uploads on every stage and landing: in
// order from the index, instead of sorting the whole queue each time.
void v23UploadOrder(WriteTx& tx) {
    tx.db.exec("CREATE INDEX IF NOT EXISTS uploads_state_created ON uploads(state, createdAt)");
}

// Before each upload of a new file the engine looks for open sessions of its folder
// and name, and the change sync asks for every changed item whether it is an upload's
// own result: from the few rows that match, not every upload the folder or the drive
// has kept.
void v24UploadLookups(WriteTx& tx) {
    tx.db.exec(R"(
CREATE INDEX IF NOT EXISTS uploads_open_sessions ON uploads(parentId, name)
  WHERE state = 'done' AND sessionURL IS NOT NULL AND resultDriveId IS NULL;
CREATE INDEX IF NOT EXISTS uploads_result ON uploads(resultDriveId);
)");
}

// Which items the counted changes touched, so a name search can mend its names in
// place instead of reading them all again: a ring of the last 1,024 changes, each
// under its counter value (slot = counter mod 1,024). A reader that fell further
// behind than the ring holds reads the names again. A replace logs only its new row
// (its delete fires no trigger); the reader drops rows that are gone when it meets
// them.
void v25NameChangeLog(WriteTx& tx) {
    tx.db.exec(R"(
CREATE TABLE IF NOT EXISTS nameChangeLog (
  slot INTEGER PRIMARY KEY,
  seq INTEGER NOT NULL,
  item INTEGER NOT NULL
);
DROP TRIGGER IF EXISTS items_name_added;
DROP TRIGGER IF EXISTS items_name_removed;
DROP TRIGGER IF EXISTS items_name_changed;
CREATE TRIGGER items_name_added AFTER INSERT ON items
BEGIN
  UPDATE nameChanges SET counter = counter + 1;
  INSERT OR REPLACE INTO nameChangeLog (slot, seq, item)
    SELECT counter % 1024, counter, NEW.rowid FROM nameChanges WHERE id = 1;
END;
CREATE TRIGGER items_name_removed AFTER DELETE ON items
BEGIN
  UPDATE nameChanges SET counter = counter + 1;
  INSERT OR REPLACE INTO nameChangeLog (slot, seq, item)
    SELECT counter % 1024, counter, OLD.rowid FROM nameChanges WHERE id = 1;
END;
CREATE TRIGGER items_name_changed AFTER UPDATE OF name, trashedAt, lastOpenedAt, isFolder ON items
WHEN OLD.name IS NOT NEW.name OR (OLD.trashedAt IS NULL) != (NEW.trashedAt IS NULL)
  OR OLD.lastOpenedAt IS NOT NEW.lastOpenedAt OR OLD.isFolder IS NOT NEW.isFolder
BEGIN
  UPDATE nameChanges SET counter = counter + 1;
  INSERT OR REPLACE INTO nameChangeLog (slot, seq, item)
    SELECT counter % 1024, counter, NEW.rowid FROM nameChanges WHERE id = 1;
END;
)");
}

// The temporary files an SFTP drive made on its server for uploads, noted before
// each is made: after a crash, the ones no upload names are the drive's own
// leftovers, removed at the next start; a file not in this list is never removed.
void v26ServerParts(WriteTx& tx) {
    tx.db.exec("CREATE TABLE IF NOT EXISTS serverParts (path TEXT NOT NULL PRIMARY KEY)");
}

}  // namespace

db::Migrator MetadataStore::migrator() {
    db::Migrator m;
    m.registerMigration("v1", v1);
    m.registerMigration("v3-upload-result", v3UploadResult);
    m.registerMigration("v4-names", v4Names);
    m.registerMigration("v5-local-changes", v5LocalChanges);
    m.registerMigration("v6-cancel-requested", v6CancelRequested);
    m.registerMigration("v7-stale-names", v7StaleNames);
    m.registerMigration("v8-whole-drive", v8WholeDrive);
    m.registerMigration("v9-tampered", v9Tampered);
    m.registerMigration("v10-encryption-chosen", v10EncryptionChosen);
    m.registerMigration("v11-symlinks", v11Symlinks);
    m.registerMigration("v12-mode", v12Mode);
    m.registerMigration("v13-file-ids", v13FileIds);
    m.registerMigration("v14-xattrs", v14Xattrs);
    m.registerMigration("v15-local-first", v15LocalFirst);
    m.registerMigration("v16-listed-folders", v16ListedFolders);
    m.registerMigration("v17-local-meta", v17LocalMeta);
    m.registerMigration("v18-generated-ids", v18GeneratedIds);
    m.registerMigration("v19-dropbox-alias", v19DropboxAlias);
    m.registerMigration("v20-access-times", v20AccessTimes);
    m.registerMigration("v21-name-changes", v21NameChanges);
    m.registerMigration("v22-opened-by", v22OpenedBy);
    m.registerMigration("v23-upload-order", v23UploadOrder);
    m.registerMigration("v24-upload-lookups", v24UploadLookups);
    m.registerMigration("v25-name-change-log", v25NameChangeLog);
    m.registerMigration("v26-server-parts", v26ServerParts);
    return m;
}

}  // namespace tarvel
