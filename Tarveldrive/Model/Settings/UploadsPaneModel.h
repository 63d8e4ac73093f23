// The uploads pane's values: the bandwidth mode with its fixed rate, the parallel
// uploads and the pause on metered networks. Taken from the shared settings when the
// pane is made; every change of one of them writes all three settings and posts one
// settings signal, so the file system (which owns the upload engines) re-reads them.
// Creating the pane writes nothing.
// Main queue only; not thread-safe. REQUIRES: `settings` and `notices` outlive it.
#pragma once

#include "Store/Settings.h"
#include "Tarveldrive/Model/Ports/NoticePort.h"

#include <string>

namespace tarvel::app {

class UploadsPaneModel {
public:
    enum class Mode { off, automatic, fixed };

    static constexpr double minMbps = 1;
    static constexpr double maxMbps = 1000;
    static constexpr int minParallel = 1;
    static constexpr int maxParallel = 8;

    UploadsPaneModel(Settings& settings, NoticePort& notices);

    Mode mode() const { return mode_; }
    double mbps() const { return mbps_; }
    int parallel() const { return parallel_; }
    bool pauseMetered() const { return pauseMetered_; }

    // Each applies when the value changes.
    void setMode(Mode mode);
    void setMbps(double mbps);  // limited to minMbps...maxMbps
    void setParallel(int parallel);  // limited to minParallel...maxParallel
    void setPauseMetered(bool pause);

    // The stepper's steps: 1 below 10, then 5.
    void stepMbpsUp();
    void stepMbpsDown();

    // Whether the "limit" row shows.
    bool showsLimit() const { return mode_ == Mode::fixed; }
    // The bandwidth row's detail.
    std::string bandwidthDetail() const;
    // "20 Mbps": the rate cut to a whole number.
    std::string limitLabel() const;

    // Writes the three settings from the shown values and posts the signal.
    void apply();

private:
    Settings& settings_;
    NoticePort& notices_;
    Mode mode_;
    double mbps_;
    int parallel_;
    bool pauseMetered_;
};

}  // namespace tarvel::app
