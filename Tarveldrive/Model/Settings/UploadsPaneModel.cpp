#include "Tarveldrive/Model/Settings/UploadsPaneModel.h"

#include "Platform/Notices.h"

#include <algorithm>
#include <cmath>

namespace tarvel::app {

UploadsPaneModel::UploadsPaneModel(Settings& settings, NoticePort& notices)
    : settings_(settings), notices_(notices) {
    const BandwidthMode stored = settings.bandwidthMode();
    switch (stored.kind()) {
        case BandwidthMode::Kind::off: mode_ = Mode::off; break;
        case BandwidthMode::Kind::automatic: mode_ = Mode::automatic; break;
        case BandwidthMode::Kind::fixed: mode_ = Mode::fixed; break;
    }
    // A hand-edited rate beyond the stepper's range is shown at its nearest end.
    mbps_ = stored.kind() == BandwidthMode::Kind::fixed
                ? (std::isfinite(stored.mbps()) ? std::clamp(stored.mbps(), minMbps, maxMbps) : minMbps)
                : 20;
    parallel_ = settings.parallelUploads();
    pauseMetered_ = settings.pauseOnMetered();
}

void UploadsPaneModel::setMode(Mode mode) {
    if (mode == mode_) return;
    mode_ = mode;
    apply();
}

void UploadsPaneModel::setMbps(double mbps) {
    mbps = std::isfinite(mbps) ? std::clamp(mbps, minMbps, maxMbps) : minMbps;
    if (mbps == mbps_) return;
    mbps_ = mbps;
    apply();
}

void UploadsPaneModel::setParallel(int parallel) {
    parallel = std::clamp(parallel, minParallel, maxParallel);
    if (parallel == parallel_) return;
    parallel_ = parallel;
    apply();
}

void UploadsPaneModel::setPauseMetered(bool pause) {
    if (pause == pauseMetered_) return;
    pauseMetered_ = pause;
    apply();
}

void UploadsPaneModel::stepMbpsUp() { setMbps(mbps_ + (mbps_ < 10 ? 1 : 5)); }
void UploadsPaneModel::stepMbpsDown() { setMbps(mbps_ - (mbps_ < 10 ? 1 : 5)); }

std::string UploadsPaneModel::bandwidthDetail() const {
    switch (mode_) {
        case Mode::off: return "uploads use all the bandwidth they can.";
        case Mode::automatic: return "uploads back off when other apps need the connection.";
        case Mode::fixed: return "uploads never go faster than this.";
    }
    return {};
}

std::string UploadsPaneModel::limitLabel() const {
    return std::to_string(static_cast<int64_t>(mbps_)) + " Mbps";
}

void UploadsPaneModel::apply() {
    switch (mode_) {
        case Mode::off: settings_.setBandwidthMode(BandwidthMode::off()); break;
        case Mode::automatic: settings_.setBandwidthMode(BandwidthMode::automatic()); break;
        case Mode::fixed: settings_.setBandwidthMode(BandwidthMode::fixed(mbps_)); break;
    }
    settings_.setParallelUploads(parallel_);
    settings_.setPauseOnMetered(pauseMetered_);
    notices_.post(Notices::kSignal);
}

}  // namespace tarvel::app
