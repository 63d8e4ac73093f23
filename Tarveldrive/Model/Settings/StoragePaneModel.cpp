#include "Tarveldrive/Model/Settings/StoragePaneModel.h"

#include "ChunkedReads/ChunkCache.h"
#include "Platform/Notices.h"
#include "Tarveldrive/Model/Runtime/AppLog.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

namespace tarvel::app {

StoragePaneModel::StoragePaneModel(Settings& settings, Paths paths, NoticePort& notices, Background& background,
                                   LoadStats loadStats)
    : settings_(settings),
      paths_(std::move(paths)),
      notices_(notices),
      background_(background),
      loadStats_(std::move(loadStats)),
      capGB_(static_cast<double>(settings.cacheCapBytes()) / bytesPerGB) {}

void StoragePaneModel::setCapGB(double gb) {
    gb = std::isfinite(gb) ? std::clamp(std::round(gb), minGB, maxGB) : minGB;
    if (gb == capGB_) return;
    capGB_ = gb;
    settings_.setCacheCapBytes(static_cast<int64_t>(gb) * bytesPerGB);
    notices_.post(Notices::kSignal);
}

std::string StoragePaneModel::capLabel() const {
    return std::to_string(static_cast<int64_t>(capGB_)) + " GB";
}

std::string StoragePaneModel::clearTitle() const {
    return figures_->clearing.get() ? "clearing\u2026" : "clear cache now";
}

void StoragePaneModel::loadStats() { load(loadStats_, figures_); }

void StoragePaneModel::load(const LoadStats& loadStats, std::weak_ptr<Figures> figures) {
    if (!loadStats) return;
    // A pane closed meanwhile takes nothing.
    loadStats([figures](DriveStats stats) {
        if (const std::shared_ptr<Figures> shown = figures.lock()) shown->stats.set(stats);
    });
}

void StoragePaneModel::clearCache() {
    if (figures_->clearing.get()) return;
    figures_->clearing.set(true);
    std::vector<std::filesystem::path> folders;
    for (const CloudID& id : settings_.clouds()) folders.push_back(paths_.chunksDir(id));
    start(emptyAll(std::move(folders), settings_.cacheCapBytes(), notices_, background_, loadStats_, figures_));
}

Task<void> StoragePaneModel::emptyAll(std::vector<std::filesystem::path> folders, int64_t cap, NoticePort& notices,
                                      Background& background, LoadStats loadStats,
                                      std::shared_ptr<Figures> figures) {
    for (const std::filesystem::path& folder : folders) {
        // Making the cache trims it to the limit; clearing then removes the rest.
        auto empty = [folder, cap] {
            ChunkCache::Options options;
            options.dir = folder;
            options.capBytes = cap;
            options.diskReserve = diskReserve;
            options.reuseAfterSeconds = reuseAfterSeconds;
            ChunkCache cache(std::move(options));
            cache.clear();
        };
        try {
            co_await background.run(empty);
        } catch (const std::exception& e) {
            appLog().error("a chunk cache could not be emptied: {}", why(e.what()));
        }
    }
    notices.post(Notices::kClearCache);
    figures->clearing.set(false);
    load(loadStats, figures);
}

}  // namespace tarvel::app
