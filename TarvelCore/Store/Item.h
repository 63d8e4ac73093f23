// One file, folder or link of a cloud drive: a row of the table "items".
//
// A plain value; every field maps onto the column of the same name. `folded` is the
// lookup key of `name` (foldName), set by the constructor: it finds the items a name
// may stand for in a folder, and the cloud's NameRule decides among them. Dates keep
// millisecond precision once stored.
#pragma once

#include "Platform/Clock.h"
#include "Platform/Database/Database.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarvel {

class Columns;
class NameCipher;
struct DriveFile;

struct Item {
    std::string driveId;
    std::optional<std::string> parentId;
    std::string name;
    std::optional<std::string> encName;
    bool isFolder = false;
    int64_t size = 0;
    std::optional<std::string> mime;
    std::optional<std::string> md5;
    std::optional<int64_t> version;
    std::optional<SystemTime> modifiedTime;
    bool isEncrypted = false;
    bool pinned = false;
    std::optional<SystemTime> lastOpenedAt;
    std::optional<SystemTime> trashedAt;
    std::string folded;
    std::optional<std::string> shownAs;
    bool tampered = false;
    std::optional<std::string> linkTarget;
    bool linkReal = false;
    bool linkForeign = false;
    std::optional<std::string> quarantine;
    std::optional<int64_t> mode;
    std::optional<int64_t> fileId;
    std::optional<SystemTime> localModified;
    // The access time set through the file system; kept here only, never sent.
    std::optional<SystemTime> accessedAt;
    // The command name of the program whose reading set `lastOpenedAt` (at most 15
    // bytes); none when not known. Kept here only, never sent.
    std::optional<std::string> lastOpenedBy;

    Item() = default;
    // The first fourteen fields; `folded` from the name, the rest none or false.
    Item(std::string driveId, std::optional<std::string> parentId, std::string name, std::optional<std::string> encName,
         bool isFolder, int64_t size, std::optional<std::string> mime, std::optional<std::string> md5,
         std::optional<int64_t> version, std::optional<SystemTime> modifiedTime, bool isEncrypted, bool pinned,
         std::optional<SystemTime> lastOpenedAt, std::optional<SystemTime> trashedAt);

    static constexpr const char* databaseTableName = "items";
    static constexpr const char* linkMime = "inode/symlink";
    static constexpr int64_t defaultMode = 0644;
    static constexpr int64_t defaultFolderMode = 0755;

    // The item a cloud file becomes: folder or file, link, plain name and size
    // (decrypted through `cipher` for an encrypted file), mode, quarantine and trash
    // time from the file's properties. Never fails: a value that does not decode
    // falls back to what the cloud gave, or to none.
    static Item fromDrive(const DriveFile& file, const NameCipher& cipher);
    // Whether fromDrive reads `file` as encrypted: only then is the cipher used, so
    // only then need a caller ask the keyring for the key.
    static bool encryptedOnCloud(const DriveFile& file);

    // The name as a backend that carries marks in names stores it: the encrypted
    // name when there is one, then ".tdlink" for a link held as a file, then ".tdenc"
    // for an encrypted item.
    std::string storedName() const;
    // What identifies one version of the content: the checksum, else the version in
    // decimal, else "0".
    std::string contentVersion() const;
    static std::string contentVersion(const std::optional<std::string>& md5, std::optional<int64_t> version);

    // NFC, then locale-independent case folding.
    static std::string fold(std::string_view name);

    bool isLink() const { return mime && *mime == linkMime; }
    int64_t shownMode() const { return mode ? *mode : (isFolder ? defaultFolderMode : defaultMode); }

    static Item fromRow(const db::Statement& row);
    Columns columns() const;
    // Plain insert (fails when the id exists) and whole-row update by id.
    void insert(db::Connection& c) const;
    void update(db::Connection& c) const;

    friend bool operator==(const Item&, const Item&) = default;
};

}  // namespace tarvel
