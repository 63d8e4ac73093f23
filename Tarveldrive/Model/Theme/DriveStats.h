// What the drive does for the user, for the statistics tickets: the bytes of live
// files in the connected clouds ("space saved"), how many files ("files in drive")
// and the bytes the clouds' chunk caches hold ("cache used").
//
// The caches are measured read-only: folders are walked without following links,
// pieces being placed (".incoming") are not counted, nothing is made or removed,
// so a measurement never disturbs the file system working in the same folders. The
// figure is what a cache opened on the folder would report: when the files exceed
// the capacity, the oldest that such an opening would trim are left out.
//
// `DriveStatsLoader::load` collects on the main queue and computes on background;
// loads compute one at a time, in the order they were asked, and each caller gets
// its own result on the main queue. Every failure counts as zero. Main queue only.
#pragma once

#include "Store/MetadataStore.h"
#include "Tarveldrive/Model/Runtime/Background.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvel::app {

class AppModel;

struct DriveStats {
    int64_t saved = 0;
    int64_t files = 0;
    int64_t cache = 0;
    friend bool operator==(const DriveStats&, const DriveStats&) = default;

    // Any thread: the stores' figures (a failing store counts 0) and the folders'
    // usage under `capacity`.
    static DriveStats measure(const std::vector<std::shared_ptr<MetadataStore>>& stores,
                              const std::vector<std::filesystem::path>& folders, int64_t capacity);
    // A chunk folder's usage as described above; 0 for a missing folder.
    static int64_t cacheUsage(const std::filesystem::path& folder, int64_t capacity);
};

// The tickets' number texts: bytes ("0 KB" below 1, else as every size is written)
// and whole numbers.
std::string statBytesText(double value);
std::string statCountText(double value);

class DriveStatsLoader {
public:
    using Done = std::function<void(DriveStats)>;
    using Measure = std::function<DriveStats(const std::vector<std::shared_ptr<MetadataStore>>&,
                                             const std::vector<std::filesystem::path>&, int64_t)>;
    // `measure` runs on background (tests replace it); default DriveStats::measure.
    explicit DriveStatsLoader(Background& background, Measure measure = DriveStats::measure)
        : background_(background), measure_(std::move(measure)) {}

    // The connected clouds' stores and every listed cloud's chunk folder.
    void load(const AppModel& model, Done done);
    // The same with what was collected (tests).
    void load(std::vector<std::shared_ptr<MetadataStore>> stores, std::vector<std::filesystem::path> folders,
              int64_t capacity, Done done);

private:
    struct Job {
        std::vector<std::shared_ptr<MetadataStore>> stores;
        std::vector<std::filesystem::path> folders;
        int64_t capacity;
        Done done;
    };
    void next();

    Background& background_;
    Measure measure_;
    std::deque<Job> waiting_;
    bool running_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
