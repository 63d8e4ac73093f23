// What an SFTP server lacks and the SFTP drive makes itself: ids from paths, change
// signatures from attributes, the hidden names of the drive's own files, the removal
// entries of a change page, and the readable messages of four refusals.
//
// Every function computes its result from its arguments alone. Pure; safe from any
// thread.
#pragma once

#include "CloudAccess/DriveError.h"
#include "CloudRecords/ChangePage.h"
#include "CloudRecords/DriveFile.h"
#include "SFTP/SFTPLogin.h"
#include "SFTP/SFTPWire.h"

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel {

struct Item;

namespace SFTPIdentity {

inline constexpr std::string_view rootPrefix = "sftp-root:";
inline constexpr std::string_view idPrefix = "sftp:";
inline constexpr std::string_view trashName = "Tarvel Drive Trash";
inline constexpr std::string_view metaName = "Tarvel Drive Key";
inline constexpr std::string_view uploadSuffix = ".tarveldrive-upload";
inline constexpr std::string_view asideSuffix = ".tarveldrive-aside";
inline constexpr std::string_view caseSuffix = ".tarveldrive-case";

// 20 lower-case hex digits: the first 10 bytes of SHA-256 of the UTF-8 text.
std::string hashKey(std::string_view text);
// The change signature (the version of every SFTP item): 0 ... 2^63 - 1, from the
// size and modification time only, plus `extra` (a link's target) when given.
int64_t signature(const SFTPAttributes& attributes, const std::optional<std::string>& extra = std::nullopt);
// The text the change poll compares: name, size, version, modified time, properties.
std::string listingKey(const DriveFile& file);
// "/C:" or "/c:/Users": a server that presents Windows drive letters.
bool isDriveLetterPath(std::string_view path);
// "." + `digits` lower-case hex digits + `suffix`, exactly.
bool isStagingName(std::string_view name, size_t digits, std::string_view suffix);
// True for the names listings never show: ".", "..", names holding U+FFFD, and the
// drive's staging, set-aside and case-rename files.
bool isHiddenName(std::string_view name);

// The drive root's id: rootPrefix + hashKey(email + "\n" + folder).
std::string rootID(const SFTPLogin& login);
// The trash folder's id and its path inside the drive folder's path.
std::string trashID(const std::string& rootID);
std::string trashPath(const std::string& folderPath);
// The id of `name` in the folder at `parentPath`; `attempt` > 0 gives the n-th
// alternative for an id that another item holds.
std::string itemID(const std::string& parentPath, const std::string& name, int attempt = 0);
// A fresh upload staging name: "." + 8 random hex digits + uploadSuffix.
std::string stagingName();
std::string asideName(const std::string& itemID);
std::string caseStepName(const std::string& itemID);

// The keys of `raw` (raw file names) as texts, each ill-formed sequence replaced by
// one U+FFFD; in no particular order.
std::vector<std::string> names(const std::map<std::string, std::string>& raw);
// One removal entry per id.
std::vector<DriveChange> changeList(const std::set<std::string>& ids);
// The message of one of the four refusals with a readable message; none otherwise.
std::optional<std::string> readable(std::exception_ptr error);
// The four refusals themselves, thrown by the drive operations.
DriveError fileTooLarge();
DriveError badName();
DriveError readOnly();
DriveError refusedCreate();

// The snapshot a folder gets when first listed: each listed id mapped to its
// listingKey, or to "" when the store holds it at another version (`stored`: the
// store's version of each of the folder's items).
std::map<std::string, std::string> snapshot(const std::vector<DriveFile>& files,
                                            const std::map<std::string, std::optional<int64_t>>& stored);

}  // namespace SFTPIdentity
}  // namespace tarvel
