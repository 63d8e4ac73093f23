// The storage pane's values: the cache limit in whole gigabytes (1,000,000,000
// bytes) on a slider of 1...200, the drive's figures (space saved, files, the bytes
// the chunk caches hold), and the emptying of
// every configured cloud's chunk cache (connected or not), one folder after another
// on background work, followed by the cache notice so the file system drops its own
// caches too. The notice is posted even when there is no cloud or a folder could not
// be emptied.
// Closing the pane does not stop an emptying: the run keeps what it needs.
// Main queue only; not thread-safe. REQUIRES: `settings` outlives the pane, and
// `notices` and `background` every emptying it starts (the application keeps them).
#pragma once

#include "Store/Paths.h"
#include "Store/Settings.h"
#include "Tarveldrive/Model/Ports/NoticePort.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/Observed.h"
#include "Tarveldrive/Model/Runtime/Task.h"
#include "Tarveldrive/Model/Theme/DriveStats.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvel::app {

class StoragePaneModel {
public:
    static constexpr int64_t bytesPerGB = 1'000'000'000;
    static constexpr double minGB = 1;
    static constexpr double maxGB = 200;
    // The reserve and reuse time of the caches made to empty them.
    static constexpr int64_t diskReserve = 2'000'000'000;
    static constexpr double reuseAfterSeconds = 60;

    // Reads the figures now and hands them to `done` on the main queue (the measuring
    // itself is the loader's, on background).
    using LoadStats = std::function<void(std::function<void(DriveStats)> done)>;
    StoragePaneModel(Settings& settings, Paths paths, NoticePort& notices, Background& background,
                     LoadStats loadStats);

    double capGB() const { return capGB_; }
    // The slider: the value as a whole number of gigabytes in 1...200; writes the
    // setting and posts the settings signal when it changed.
    void setCapGB(double gb);
    std::string capLabel() const;  // "10 GB"

    Observed<bool>& clearing() const { return figures_->clearing; }
    // All zeros until the first load.
    Observed<DriveStats>& stats() const { return figures_->stats; }
    // "clear cache now", or "clearing…" while it runs.
    std::string clearTitle() const;

    // Reads the figures again (on appear and after emptying).
    void loadStats();
    // Empties every configured cloud's chunk cache. Does nothing while one runs.
    void clearCache();

private:
    struct Figures {
        Observed<bool> clearing{false};
        Observed<DriveStats> stats;
    };
    static void load(const LoadStats& loadStats, std::weak_ptr<Figures> figures);
    static Task<void> emptyAll(std::vector<std::filesystem::path> folders, int64_t cap, NoticePort& notices,
                               Background& background, LoadStats loadStats, std::shared_ptr<Figures> figures);

    Settings& settings_;
    Paths paths_;
    NoticePort& notices_;
    Background& background_;
    LoadStats loadStats_;
    double capGB_;
    std::shared_ptr<Figures> figures_ = std::make_shared<Figures>();
};

}  // namespace tarvel::app
