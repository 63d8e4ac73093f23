/*
 * Moves an item between its value form and its database row. fromRow reads each column by name,
 * and columns() lists the same names for insert and update, so a new field has to be added to
 * both. The constructor derives the folded key from the name, whereas fromRow takes the stored key
 * as it is. Code that changes `name` later must set `folded` again before the item is written, as
 * MetadataStore::upsert does.
 */
#include "Store/Item.h"

#include "Platform/TextFold.h"
#include "Store/RowCodec.h"

namespace tarvel {

// The last initializer reads the member `name`, not the parameter, which has been moved from by
// then. This works because the struct declares `name` before `folded`, and members are initialized
// in the order of declaration.
Item::Item(std::string driveId_, std::optional<std::string> parentId_, std::string name_,
           std::optional<std::string> encName_, bool isFolder_, int64_t size_, std::optional<std::string> mime_,
           std::optional<std::string> md5_, std::optional<int64_t> version_, std::optional<SystemTime> modifiedTime_,
           bool isEncrypted_, bool pinned_, std::optional<SystemTime> lastOpenedAt_,
           std::optional<SystemTime> trashedAt_)
    : driveId(std::move(driveId_)),
      parentId(std::move(parentId_)),
      name(std::move(name_)),
      encName(std::move(encName_)),
      isFolder(isFolder_),
      size(size_),
      mime(std::move(mime_)),
      md5(std::move(md5_)),
      version(version_),
      modifiedTime(modifiedTime_),
      isEncrypted(isEncrypted_),
      pinned(pinned_),
      lastOpenedAt(lastOpenedAt_),
      trashedAt(trashedAt_),
      folded(fold(name)) {}

std::string Item::fold(std::string_view name) { return foldName(name); }

// The statement must stand on a row. Optional columns go through the opt readers, so a NULL
// becomes none rather than an empty text or zero.
Item Item::fromRow(const db::Statement& row) {
    RowReader r(row);
    Item i;
    i.driveId = r.text("driveId");
    i.parentId = r.optText("parentId");
    i.name = r.text("name");
    i.encName = r.optText("encName");
    i.isFolder = r.flag("isFolder");
    i.size = r.int64("size");
    i.mime = r.optText("mime");
    i.md5 = r.optText("md5");
    i.version = r.optInt64("version");
    i.modifiedTime = r.optDate("modifiedTime");
    i.isEncrypted = r.flag("isEncrypted");
    i.pinned = r.flag("pinned");
    i.lastOpenedAt = r.optDate("lastOpenedAt");
    i.trashedAt = r.optDate("trashedAt");
    i.folded = r.text("folded");
    i.shownAs = r.optText("shownAs");
    i.tampered = r.flag("tampered");
    i.linkTarget = r.optText("linkTarget");
    i.linkReal = r.flag("linkReal");
    i.linkForeign = r.flag("linkForeign");
    i.quarantine = r.optText("quarantine");
    i.mode = r.optInt64("mode");
    i.fileId = r.optInt64("fileId");
    i.localModified = r.optDate("localModified");
    i.accessedAt = r.optDate("accessedAt");
    i.lastOpenedBy = r.optText("lastOpenedBy");
    return i;
}

// Every field is listed, those that are none included, so writing an item also clears columns that
// held a value before.
Columns Item::columns() const {
    Columns c;
    c.add("driveId", driveId)
        .add("parentId", parentId)
        .add("name", name)
        .add("encName", encName)
        .addFlag("isFolder", isFolder)
        .add("size", size)
        .add("mime", mime)
        .add("md5", md5)
        .add("version", version)
        .add("modifiedTime", modifiedTime)
        .addFlag("isEncrypted", isEncrypted)
        .addFlag("pinned", pinned)
        .add("lastOpenedAt", lastOpenedAt)
        .add("trashedAt", trashedAt)
        .add("folded", folded)
        .add("shownAs", shownAs)
        .addFlag("tampered", tampered)
        .add("linkTarget", linkTarget)
        .addFlag("linkReal", linkReal)
        .addFlag("linkForeign", linkForeign)
        .add("quarantine", quarantine)
        .add("mode", mode)
        .add("fileId", fileId)
        .add("localModified", localModified)
        .add("accessedAt", accessedAt)
        .add("lastOpenedBy", lastOpenedBy);
    return c;
}

void Item::insert(db::Connection& c) const { columns().insert(c, databaseTableName); }
// Replaces the whole row, so an item fresh from the cloud would wipe local fields such as `pinned`
// and `fileId`. MetadataStore::upsert copies them from the stored row first.
void Item::update(db::Connection& c) const { columns().update(c, databaseTableName, "driveId", driveId); }

}  // namespace tarvel
