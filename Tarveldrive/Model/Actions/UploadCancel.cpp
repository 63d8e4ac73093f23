#include "Tarveldrive/Model/Actions/UploadCancel.h"

#include "Platform/Cancelled.h"
#include "Platform/Notices.h"
#include "Tarveldrive/Model/Runtime/Sleep.h"

#include <algorithm>
#include <optional>
#include <system_error>

namespace tarvel::app {

namespace {

bool holds(const Cloud& cloud, const std::string& uploadId) {
    const std::vector<Upload>& inFlight = cloud.inFlight.get();
    return std::any_of(inFlight.begin(), inFlight.end(), [&](const Upload& u) { return u.id == uploadId; });
}

// What a settled row says; none while it is still on its way.
std::optional<CancelOutcome> settled(const std::optional<Upload>& row) {
    if (!row) return CancelOutcome::cancelled;
    if (row->state != UploadState::done) return std::nullopt;
    if (row->resultDriveId) return CancelOutcome::finished;
    if (!row->sessionURL) return CancelOutcome::cancelled;
    return std::nullopt;
}

}  // namespace

UploadCancel::Request UploadCancel::cancelUploads(const std::vector<Upload>& uploads) {
    Request result;
    for (const std::shared_ptr<Cloud>& cloud : model_.connectedClouds()) {
        std::vector<const Upload*> mine;
        for (const Upload& u : uploads)
            if (holds(*cloud, u.id)) mine.push_back(&u);
        if (mine.empty()) continue;
        if (!cloud->store()) {
            result.failures += int64_t(mine.size());
            continue;
        }
        std::vector<std::string> ids;
        for (const Upload* u : mine) ids.push_back(u->id);
        auto marking = model_.cancelling.get();
        marking.insert(ids.begin(), ids.end());
        model_.cancelling.set(std::move(marking));
        try {
            std::set<std::string> marked = cloud->store()->requestCancelAll(ids);
            for (const Upload* u : mine) {
                if (!marked.count(u->id)) continue;
                ++result.requested;
                result.cloudOf[u->id] = cloud;
                if (result.staged && u->localPath) {
                    std::error_code ec;
                    result.staged = std::filesystem::exists(*u->localPath, ec);
                } else {
                    result.staged = false;
                }
            }
            if (!marked.empty()) model_.track("upload_cancelled", {{"count", int64_t(marked.size())}});
        } catch (const std::exception&) {
            result.failures += int64_t(mine.size());
        }
        auto after = model_.cancelling.get();
        for (const std::string& id : ids) after.erase(id);
        model_.cancelling.set(std::move(after));
    }
    if (result.requested > 0) model_.postNotice(Notices::kCancelUpload);
    return result;
}

UploadCancel::Single UploadCancel::cancelUpload(const Upload& upload) {
    Request r = cancelUploads({upload});
    if (r.failures > 0) throw std::system_error(EIO, std::generic_category(), "the upload could not be cancelled");
    Single s;
    s.requested = r.requested > 0;
    s.staged = r.staged && s.requested;
    if (auto it = r.cloudOf.find(upload.id); it != r.cloudOf.end()) s.cloud = it->second;
    return s;
}

Task<CancelOutcome> UploadCancel::cancelAndWait(std::string uploadId, std::shared_ptr<Cloud> cloud,
                                                std::stop_token stop) {
    if (!cloud) {
        for (const std::shared_ptr<Cloud>& c : model_.connectedClouds())
            if (holds(*c, uploadId)) {
                cloud = c;
                break;
            }
    }
    // Another cloud's store would not hold the row and read as "cancelled".
    if (!cloud || !cloud->store()) co_return CancelOutcome::undecided;
    std::shared_ptr<MetadataStore> store = cloud->store();
    for (int check = 0;; ++check) {
        std::optional<Upload> row;
        try {
            row = store->upload(uploadId);
        } catch (const std::exception&) {
            // Unreadable is not gone: the upload may have landed.
            co_return CancelOutcome::undecided;
        }
        if (std::optional<CancelOutcome> outcome = settled(row)) co_return *outcome;
        try {
            co_await sleepFor(model_.queue(), checkGap, stop);
        } catch (const Cancelled&) {
            co_return CancelOutcome::undecided;
        }
        if (check == laterChecks) co_return CancelOutcome::undecided;
    }
}

}  // namespace tarvel::app
