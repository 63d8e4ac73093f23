// Cancelling uploads. The file system runs uploads in its own process, so the
// application marks the rows in the cloud's store and posts the cancel notice; the
// file system then stops the marked uploads. `cancelAndWait` watches one upload's row
// afterwards to tell the user whether the cancel won or the file had already reached
// the cloud. Every answer that cannot be sure says so: a row that cannot be read, no
// store to watch, or a wait cut short answers `undecided`, never `cancelled`.
//
// Main queue only; holds no state between calls. REQUIRES: the model outlives a
// running cancelAndWait.
#pragma once

#include "Store/Upload.h"
#include "Tarveldrive/Model/App/AppModel.h"

#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvel::app {

enum class CancelOutcome { cancelled, finished, undecided };

class UploadCancel {
public:
    // Pause between two checks of cancelAndWait, and how many checks follow the first.
    static constexpr Duration checkGap = std::chrono::seconds(1);
    static constexpr int laterChecks = 14;

    struct Request {
        int64_t requested = 0;  // uploads their store marked
        bool staged = true;     // every marked upload has its staged file on disk
        int64_t failures = 0;   // uploads whose cloud has no store or whose store failed
        // The cloud each marked upload belongs to, for cancelAndWait.
        std::map<std::string, std::shared_ptr<Cloud>> cloudOf;
    };
    struct Single {
        bool staged = false;
        bool requested = false;
        std::shared_ptr<Cloud> cloud;  // the upload's cloud when it was marked
    };

    explicit UploadCancel(AppModel& model) : model_(model) {}

    // Marks the uploads of `uploads` that are in flight in a connected cloud, one store
    // request per cloud, and posts the cancel notice once when any was marked.
    Request cancelUploads(const std::vector<Upload>& uploads);
    // The same for one upload; throws std::system_error EIO when its cloud has no
    // store or the store's request failed.
    Single cancelUpload(const Upload& upload);
    // Watches the row of `uploadId` in `cloud`'s store (without a cloud: the connected
    // cloud whose in-flight list holds it) until it settles: about 15 s at most.
    Task<CancelOutcome> cancelAndWait(std::string uploadId, std::shared_ptr<Cloud> cloud = nullptr,
                                      std::stop_token stop = {});

private:
    AppModel& model_;
};

}  // namespace tarvel::app
