// The drive root, its trash folder and key file, and the change feed's start token.
#include "GoogleDrive/DriveBodies.h"
#include "GoogleDrive/DriveClient.h"

namespace tarvel {

namespace {

// These names are only for display. Lookups go by the appProperties marker, so a renamed folder is
// still found.
constexpr const char* kRootName = "Tarvel Drive";
constexpr const char* kTrashName = ".td-trash";

// Matches only direct children of root marked with the value '1' and not trashed, so a marked
// folder that was itself trashed counts as absent.
std::string markedChildQuery(const std::string& root, const std::string& key) {
    return "'" + root + "' in parents and appProperties has { key='" + key + "' and value='1' } and trashed=false";
}

}  // namespace

// Asks for one result ordered by creation time, so when several files match, the oldest wins and
// repeated calls agree on it. No match gives nullopt.
std::optional<DriveFile> DriveClient::firstMatch(const std::string& query, std::stop_token stop) {
    DriveQuery params{
        {"q", query},
        {"pageSize", "1"},
        {"orderBy", "createdTime"},
        {"fields", "files(" + std::string(fileFields) + ")"},
    };
    FileList answer = transport_.getJSON<FileList>("files", params, stop);
    if (answer.files.empty()) return std::nullopt;
    return std::move(answer.files.front());
}

std::optional<DriveFile> DriveClient::findMarked(const std::string& root, const std::string& key, std::stop_token stop) {
    return firstMatch(markedChildQuery(root, key), stop);
}

DriveFile DriveClient::findOrCreateRoot(std::stop_token stop) { return findOrCreateRoot(false, stop); }

// Searches by marker and creates only when nothing matches. The new folder must get the same
// tdRoot marker, or the next call would miss it and create another.
DriveFile DriveClient::findOrCreateRoot(bool ownedOnly, std::stop_token stop) {
    std::string query = "mimeType='" + std::string(DriveFile::folderMimeType) +
                        "' and appProperties has { key='tdRoot' and value='1' } and trashed=false";
    // A token that sees the whole drive also sees folders others shared, whose
    // marker could make them look like this account's root: only own folders count.
    if (ownedOnly || wide_) query += " and 'me' in owners";
    if (auto found = firstMatch(query, stop)) return *found;
    return createFolder(kRootName, std::nullopt, std::map<std::string, std::string>{{"tdRoot", "1"}}, std::nullopt, stop);
}

DriveFile DriveClient::findOrCreateTrash(const std::string& root, std::stop_token stop) {
    if (auto found = findMarked(root, "tdTrash", stop)) return *found;
    return createFolder(kTrashName, root, std::map<std::string, std::string>{{"tdTrash", "1"}}, std::nullopt, stop);
}

// Unlike the root and trash lookups, this creates nothing: nullopt means there is no marked file.
std::optional<DriveFile> DriveClient::findMeta(const std::string& root, std::stop_token stop) {
    return findMarked(root, "tdMeta", stop);
}

// The token stands for the feed's present position; changes() called with it reports what happens
// afterwards.
std::string DriveClient::startPageToken(std::stop_token stop) {
    return transport_.getJSON<gdrive::StartTokenAnswer>("changes/startPageToken", {}, stop).startPageToken;
}

}  // namespace tarvel
