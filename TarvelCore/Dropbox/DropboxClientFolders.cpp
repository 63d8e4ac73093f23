// Folder creation: one at once, or many in batches with provisional ids bound to the
// folders' real ids.
#include "CloudAccess/Backoff.h"
#include "CloudAccess/DriveError.h"
#include "Dropbox/DropboxClient.h"
#include "Dropbox/DropboxNames.h"
#include "Platform/Cancelled.h"
#include "Platform/FileOps.h"
#include "Store/MetadataStore.h"

#include <algorithm>
#include <cctype>

namespace tarvel {

using dropbox::DropboxMeta;
using json = nlohmann::json;

namespace {

using namespace std::chrono_literals;

// The same rule as elsewhere for tdEnc: only the text "1" turns it on.
bool encrypted(const std::map<std::string, std::string>& props) {
    auto it = props.find("tdEnc");
    return it != props.end() && it->second == "1";
}

// Covers both the first answer, which carries a job id, and the later checks. A missing or
// non-text tag counts as finished, which leaves it to the caller's test for "complete" to reject
// the answer.
bool stillRunning(const json& answer) {
    auto tag = answer.find(".tag");
    if (tag == answer.end() || !tag->is_string()) return false;
    return *tag == "async_job_id" || *tag == "in_progress";
}

// Does nothing when no flag is current, so it can be called from any of the failure paths below.
void markTrouble() {
    if (auto flag = HTTPRetry::Flag::current()) flag->set();
}

}  // namespace

DriveFile DropboxClient::createFolder(const std::string& name, const std::optional<std::string>& parent,
                                      const std::optional<std::map<std::string, std::string>>& appProperties,
                                      std::stop_token stop) {
    // Without a parent the folder goes under the root. The id settled here is also the parent in
    // the returned record, so the caller gets back the id it passed in.
    std::string parentId = parent ? *parent : rootID(stop);
    std::string stored = dropbox::storedName(name, false, appProperties && encrypted(*appProperties));
    std::string folder = path(parentId, stop);
    json answer = transport_.rpcObject("files/create_folder_v2",
                                       json{{"path", folder + "/" + stored}, {"autorename", false}}, stop);
    DropboxMeta meta = DriveTransport::decodeValue(answer, [](const json& j) {
        return DropboxMeta::fromJSON(j.at("metadata"));
    });
    remember(meta);
    return oneReferenced(dropbox::fileFromMeta(meta, parentId, true));
}

// The ids are made locally without asking Dropbox. Their prefix is what createFolders later uses
// to tell a provisional id from others. A count of zero or less gives an empty list.
std::vector<std::string> DropboxClient::generateIds(int count, std::stop_token) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
        std::string uuid = FileOps::uuidString();
        // The parameter is unsigned char because toupper is undefined for negative values.
        std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
        ids.push_back(std::string(dropbox::aliasPrefix) + uuid);
    }
    return ids;
}

// Returns one answer per path in the order of the paths, waiting for the job if Dropbox does not
// finish at once. It throws instead of returning a partial list.
std::vector<json> DropboxClient::createBatch(const std::vector<std::string>& paths, std::stop_token stop) {
    json arg = {{"paths", paths}, {"autorename", false}, {"force_async", false}};
    json answer = transport_.rpcObject("files/create_folder_batch", arg, stop);
    if (stillRunning(answer)) {
        auto job = answer.find("async_job_id");
        if (job == answer.end() || !job->is_string()) throw DriveError(DriveError::Kind::invalidResponse);
        json check = {{"async_job_id", *job}};
        Clock& clock = transport_.clock();
        const Duration deadline = clock.uptime() + folderJobDeadline_;
        // The waits run 500 ms, 1 s, 2 s and then stay at 2 s. The first wait comes before the
        // first check, since the job was running a moment ago.
        Duration delay = 500ms;
        do {
            // A job that never finishes must not hold the create queue for ever: past
            // the deadline the group fails with a transient error and is tried again.
            if (clock.uptime() >= deadline) {
                markTrouble();
                throw DriveError::http(504, "in_progress", "the folder batch is still running");
            }
            // A false result means the wait was stopped, which is reported as Cancelled rather
            // than as a failed batch.
            if (!clock.sleepFor(delay, stop)) {
                markTrouble();
                throw Cancelled();
            }
            try {
                answer = transport_.rpcObject("files/create_folder_batch/check", check, stop);
            } catch (...) {
                markTrouble();
                throw;
            }
            delay = std::min<Duration>(delay * 2, 2s);
        } while (stillRunning(answer));
    }
    // createFolders pairs answers with items by index, so a list of another length is refused: one
    // missing entry would shift the results of those after it.
    auto tag = answer.find(".tag");
    auto entries = answer.find("entries");
    if (tag == answer.end() || *tag != "complete" || entries == answer.end() || !entries->is_array() ||
        entries->size() != paths.size())
        throw DriveError(DriveError::Kind::invalidResponse);
    std::vector<json> out;
    for (const auto& e : *entries) {
        if (!e.is_object()) throw DriveError(DriveError::Kind::invalidResponse);
        out.push_back(e);
    }
    return out;
}

// Works out the paths, creates the folders in groups, then settles each entry. Failures, a stop
// included, are stored under the entry's id instead of being thrown, so one bad entry does not
// cost the others their result.
std::map<std::string, CloudDrive::FolderResult> DropboxClient::createFolders(const std::vector<FolderEntry>& entries,
                                                                             std::stop_token stop) {
    std::map<std::string, FolderResult> results;
    struct BatchItem {
        // Points into the caller's list, which outlives the items because they are local to this
        // call.
        const FolderEntry* request;
        std::string path;
    };
    std::vector<BatchItem> items;
    for (const auto& e : entries) {
        try {
            // Paths are worked out before any folder of this call is made. A parent that cannot be
            // resolved fails its own entry only and stays out of the batches.
            std::string parentPath = path(e.parent, stop);
            items.push_back({&e, parentPath + "/" + dropbox::storedName(e.name, false, encrypted(e.props))});
        } catch (...) {
            results[e.id] = FolderResult{std::nullopt, std::current_exception()};
        }
    }

    // The folder's record, bound to the request's provisional id where it has one.
    auto settle = [&](const BatchItem& item, const DropboxMeta& meta, bool made) -> DriveFile {
        remember(meta);
        if (!meta.id) throw DriveError(DriveError::Kind::invalidResponse);
        DriveFile folder = dropbox::fileFromMeta(meta, item.request->parent, true);
        if (made) folder.madeEmpty = true;
        const std::string& local = item.request->id;
        if (!local.starts_with(dropbox::aliasPrefix)) return folder;
        // The alias must be stored before it is used in memory or returned, so no caller holds a
        // provisional id that the store does not know. Without a store, or when it refuses, the
        // entry fails although the folder exists on Dropbox.
        if (!store_ || !store_->addAlias(local, *meta.id)) throw DriveError::http(409, "aliasTaken");
        {
            std::lock_guard lock(mutex_);
            realOf_[local] = *meta.id;
        }
        folder.id = local;
        return folder;
    };

    // For example, 5 items with a maxBatch of 2 would go as 0 to 1, 2 to 3, and 4 alone.
    for (size_t start = 0; start < items.size(); start += maxBatch) {
        size_t end = std::min(items.size(), start + maxBatch);
        std::vector<std::string> paths;
        for (size_t i = start; i < end; ++i) paths.push_back(items[i].path);
        std::vector<json> answers;
        try {
            answers = createBatch(paths, stop);
        } catch (...) {
            // The whole group shares one error, and the loop goes on with the next group.
            auto error = std::current_exception();
            for (size_t i = start; i < end; ++i) results[items[i].request->id] = FolderResult{std::nullopt, error};
            continue;
        }
        for (size_t i = start; i < end; ++i) {
            const BatchItem& item = items[i];
            const json& entry = answers[i - start];
            FolderResult result;
            try {
                std::string tags = dropbox::tagPath(entry);
                if (tags == "success") {
                    auto m = entry.find("metadata");
                    // Missing metadata is decoded as an empty object, so it goes through the same
                    // decoding as incomplete metadata instead of reading past the end of the
                    // entry.
                    static const json none = json::object();
                    DropboxMeta meta = DriveTransport::decodeValue(m == entry.end() ? none : *m, [](const json& j) {
                        return DropboxMeta::fromJSON(j);
                    });
                    result.file = settle(item, meta, true);
                } else if (tags == "failure/path/conflict/folder") {
                    // A folder already at the path is adopted: its metadata is read and bound as
                    // if it had just been made. It is not marked madeEmpty, because it may have
                    // contents.
                    result.file = settle(item, metadata(item.path, stop), false);
                } else {
                    throw dropbox::DropboxTransport::entryError(tags);
                }
            } catch (...) {
                result.error = std::current_exception();
            }
            results[item.request->id] = std::move(result);
        }
    }
    return results;
}

}  // namespace tarvel
