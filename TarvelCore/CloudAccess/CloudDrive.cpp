#include "CloudAccess/CloudDrive.h"

#include "CloudAccess/DriveError.h"
#include "CloudAccess/TaskLocals.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace tarvel {

namespace {
constexpr size_t kFolderCreationsAtOnce = 8;
}  // namespace

DriveFile AccountDrive::findOrCreateRoot(bool, std::stop_token stop) { return findOrCreateRoot(stop); }

void AccountDrive::trash(const std::string& id, std::stop_token stop) { remove(id, stop); }

std::vector<DriveFile> AccountDrive::listAll(const std::string& parent, std::stop_token stop) {
    std::vector<DriveFile> all;
    std::optional<std::string> token;
    do {
        FileList page = list(parent, token, stop);
        all.insert(all.end(), std::make_move_iterator(page.files.begin()), std::make_move_iterator(page.files.end()));
        token = std::move(page.nextPageToken);
    } while (token);
    return all;
}

DriveFile CloudDrive::createFolder(const std::string& name, const std::optional<std::string>& parent,
                                   const std::optional<std::map<std::string, std::string>>& appProperties,
                                   const std::optional<std::string>&, std::stop_token stop) {
    return createFolder(name, parent, appProperties, stop);
}

std::vector<std::string> CloudDrive::generateIds(int, std::stop_token) { return {}; }

std::map<std::string, CloudDrive::FolderResult> CloudDrive::createFolders(const std::vector<FolderEntry>& entries,
                                                                          std::stop_token stop) {
    std::map<std::string, FolderResult> results;
    if (entries.empty()) return results;
    std::mutex mutex;
    std::atomic<size_t> next{0};
    // Each worker takes the next entry in list order, so at most this many run at once.
    auto work = [&] {
        for (size_t i = next++; i < entries.size(); i = next++) {
            const FolderEntry& e = entries[i];
            FolderResult result;
            try {
                result.file = createFolder(e.name, e.parent, e.props, e.id, stop);
            } catch (...) {
                result.error = std::current_exception();
                if (std::optional<DriveFile> found = existingFolder(e, result.error, stop)) {
                    result.file = std::move(found);
                    result.error = nullptr;
                }
            }
            std::lock_guard lock(mutex);
            results[e.id] = std::move(result);
        }
    };
    {
        std::vector<std::jthread> workers;
        // The workers' requests belong to the caller's operation: they raise its retry
        // flag and mark its watch key.
        const TaskLocals locals = TaskLocals::current();
        for (size_t w = 0; w < std::min(kFolderCreationsAtOnce, entries.size()); ++w)
            workers.emplace_back(locals.bound(work));
    }
    return results;
}

// A retried create on a cloud addressed by path finds its own earlier work there:
// the folder is adopted, never taken as a refusal.
std::optional<DriveFile> CloudDrive::existingFolder(const FolderEntry& entry, const std::exception_ptr& error,
                                                    std::stop_token stop) {
    if (!pathAddressed()) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const DriveError& d) {
        if (d.kind() != DriveError::Kind::http || d.status() != 409 || !d.reason() ||
            !d.reason()->starts_with(kFolderExists))
            return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    try {
        for (DriveFile& f : listAll(entry.parent, stop))
            if (f.name == entry.name && f.isFolder()) return std::move(f);
    } catch (...) {
    }
    return std::nullopt;
}

std::optional<DriveFile> CloudDrive::alreadyUploaded(const DriveMetadata&, const std::optional<std::string>&, int64_t,
                                                     const ByteReader&, std::stop_token) {
    return std::nullopt;
}

std::optional<DriveFile> CloudDrive::committedUpload(const std::string&, int64_t, const ByteReader&, std::stop_token) {
    return std::nullopt;
}

void CloudDrive::expectCommits(int) {}

std::optional<CloudDrive::ContentHash> CloudDrive::contentHash() const { return std::nullopt; }

void CloudDrive::streamRange(const std::string& id, ByteRange range, const ByteSink& sink, std::stop_token stop) {
    std::string bytes = readRange(id, range, stop);
    if (static_cast<int64_t>(bytes.size()) > range.size()) throw DriveError(DriveError::Kind::invalidResponse);
    sink(bytes);
}

CloudDrive::CheckedRange CloudDrive::readRangeChecked(const std::string& id, ByteRange range, std::stop_token stop) {
    std::string bytes = readRange(id, range, stop);
    return {std::move(bytes), get(id, stop)};
}

int64_t CloudDrive::randomReadWindow() const { return kRandomReadWindow; }

void CloudDrive::warmContentConnection(std::stop_token) {}

void CloudDrive::discard(const std::string&, std::stop_token) {}

DriveFile CloudDrive::createLink(const std::string& name, const std::string& parent, const std::string& content,
                                 const std::optional<std::string>& target,
                                 const std::map<std::string, std::string>& appProperties, std::stop_token stop) {
    DriveMetadata metadata;
    metadata.name = name;
    metadata.parents = std::vector<std::string>{parent};
    std::map<std::string, std::optional<std::string>> props;
    for (const auto& [k, v] : appProperties) props.emplace(k, v);
    metadata.appProperties = std::move(props);
    return upload(content, metadata, target ? "text/plain" : "application/octet-stream", std::nullopt, stop);
}

std::optional<DriveFile> CloudDrive::setModified(const std::string&, SystemTime, std::stop_token) {
    return std::nullopt;
}

bool CloudDrive::pathFits(const std::string&, const std::string&) { return true; }

bool CloudDrive::pathAddressed() const { return false; }

bool CloudDrive::deletesForReal() const { return false; }

}  // namespace tarvel
