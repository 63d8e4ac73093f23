// The rules for files picked to add from a cloud account into a drive folder (moved
// there in the cloud, never uploaded): which picks are refused and which names the
// target folder already uses. Run by the application against the cloud's store; they
// change nothing. Pure apart from the store read; safe from any thread.
#pragma once

#include "Dropbox/DropboxAdd.h"
#include "CloudRecords/DriveFile.h"
#include "Store/MetadataStore.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarvel::AddPick {

inline constexpr const char* kIsFolder = "is a folder; pick the files inside it";
inline constexpr const char* kInternal = "belongs to tarvel drive itself";
inline constexpr const char* kGoogleDoc = "is a google doc; it has no file to stream";
inline constexpr const char* kTrashed = "is in the trash";
inline constexpr const char* kShared = "is shared with you by someone else; only files in your own drive can be added";

// The form in which two names are the same name in one folder: the shown name,
// composed (NFC) and case-folded without a locale.
std::string key(std::string_view name);
// The keys of the names the folder already uses: children not trashed here and not
// internal. A failing read counts as an empty folder.
std::set<std::string> taken(const std::string& folderId, const MetadataStore& store);
// "._*", ".td-*" and the desktop's housekeeping names (case-sensitive).
bool isInternal(std::string_view name);
// Why a picked file cannot be added; none when it can.
std::optional<std::string> refusal(const DriveFile& file);
std::optional<std::string> refusal(const DropboxAdd::Entry& entry);
// Whether `path` is `root` or lies below it, ignoring letter case.
bool isInside(std::string_view path, std::string_view root);

}  // namespace tarvel::AddPick
