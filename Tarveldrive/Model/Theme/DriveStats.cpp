#include "Tarveldrive/Model/Theme/DriveStats.h"

#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Texts/ByteCount.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace tarvel::app {

namespace fs = std::filesystem;

int64_t DriveStats::cacheUsage(const fs::path& folder, int64_t capacity) {
    struct Found {
        int64_t size;
        struct timespec modified;
    };
    std::vector<Found> found;
    std::error_code ec;
    // Links are neither followed into nor counted: the directory iterator does not
    // follow them and lstat tells a link from a file.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == ".incoming") {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.push_back({int64_t(st.st_size), st.st_mtim});
    }
    int64_t total = 0;
    for (const Found& f : found) total += f.size;
    if (total > capacity) {
        // An opened cache trims its oldest files until it fits.
        std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
            return a.modified.tv_sec != b.modified.tv_sec ? a.modified.tv_sec < b.modified.tv_sec
                                                          : a.modified.tv_nsec < b.modified.tv_nsec;
        });
        for (const Found& f : found) {
            if (total <= capacity) break;
            total -= f.size;
        }
    }
    return total;
}

DriveStats DriveStats::measure(const std::vector<std::shared_ptr<MetadataStore>>& stores,
                               const std::vector<fs::path>& folders, int64_t capacity) {
    DriveStats stats;
    for (const auto& store : stores) {
        try {
            stats.saved += store->driveBytes();
        } catch (const std::exception&) {
        }
        try {
            stats.files += store->fileCounts().total;
        } catch (const std::exception&) {
        }
    }
    for (const fs::path& folder : folders) stats.cache += cacheUsage(folder, capacity);
    return stats;
}

std::string statBytesText(double value) {
    if (!(value >= 1)) return "0 KB";
    // Truncated toward zero, as every other size in the application is written.
    return byteCountText(int64_t(std::min(value, double(std::numeric_limits<int64_t>::max() / 2))));
}

std::string statCountText(double value) {
    if (!(value >= 1)) return "0";
    return std::to_string(int64_t(std::min(value, 9.0e18)));
}

void DriveStatsLoader::load(const AppModel& model, Done done) {
    std::vector<std::shared_ptr<MetadataStore>> stores;
    for (const auto& cloud : model.clouds.get()) {
        if (cloud->connected.get() && cloud->store()) stores.push_back(cloud->store());
    }
    std::vector<fs::path> folders;
    for (const CloudID& id : model.settings().clouds()) folders.push_back(model.paths().chunksDir(id));
    load(std::move(stores), std::move(folders), model.settings().cacheCapBytes(), std::move(done));
}

void DriveStatsLoader::load(std::vector<std::shared_ptr<MetadataStore>> stores, std::vector<fs::path> folders,
                            int64_t capacity, Done done) {
    waiting_.push_back({std::move(stores), std::move(folders), capacity, std::move(done)});
    if (!running_) next();
}

void DriveStatsLoader::next() {
    if (waiting_.empty()) {
        running_ = false;
        return;
    }
    running_ = true;
    auto job = std::make_shared<Job>(std::move(waiting_.front()));
    waiting_.pop_front();
    std::weak_ptr<bool> alive = alive_;
    background_.run([job, measure = measure_] { return measure(job->stores, job->folders, job->capacity); },
                    [this, job, alive](Result<DriveStats> result) {
                        if (alive.expired()) return;
                        const DriveStats stats = result.ok() ? result.get() : DriveStats{};
                        if (job->done) job->done(stats);
                        next();
                    });
}

}  // namespace tarvel::app
