// Tells a view when anything the palette's rows, footer or questions read has
// changed: the palette's own state (when a palette is given), the model's values and
// every cloud's, and whatever else `watch` adds (the pill's state). It follows
// the cloud list, so a cloud added later is watched too. Several changes in one turn
// of the queue give one call, on the next turn.
//
// Confined to the main queue. REQUIRES: the model, the palette and every watched value
// outlive it.
#pragma once

#include "Tarveldrive/Model/Runtime/Observed.h"

#include <functional>
#include <memory>
#include <vector>

namespace tarvel::app {

class AppModel;
class Palette;

class PaletteWatch {
public:
    // `palette` may be null (the pill watches the model alone).
    PaletteWatch(AppModel& model, Palette* palette, std::function<void()> changed);
    ~PaletteWatch();
    PaletteWatch(const PaletteWatch&) = delete;
    PaletteWatch& operator=(const PaletteWatch&) = delete;

    template <class T>
    void watch(Observed<T>& value) {
        fixed_.push_back(value.observe([this](const T&) { poke(); }));
    }

private:
    void watchClouds();
    void poke();

    AppModel& model_;
    std::function<void()> changed_;
    std::vector<Subscription> fixed_;
    std::vector<Subscription> perCloud_;
    bool queued_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
