/*
 * Funnels change notices from many observed values into one callback. Each notice ends in `poke`,
 * which posts a single call to the model's queue however many more arrive before it runs.
 * Subscriptions to clouds are kept apart from the rest, since they are rebuilt whenever the cloud
 * list changes.
 */
#include "Tarveldrive/Model/Palette/PaletteWatch.h"

#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Palette/Palette.h"

namespace tarvel::app {

PaletteWatch::PaletteWatch(AppModel& model, Palette* palette, std::function<void()> changed)
    : model_(model), changed_(std::move(changed)) {
    auto on = [this](auto& observed) { watch(observed); };
    if (palette) {
        on(palette->query);
        on(palette->selectedId);
        on(palette->actionsOpen);
        on(palette->pendingCancel);
        on(palette->pendingQuit);
        on(palette->actionSelection);
        on(palette->appeared);
        on(palette->visible);
        on(palette->flash);
        on(palette->results);
        on(palette->recent);
        on(palette->encryptionLocked);
        on(palette->stats);
    }
    on(model.rates);
    on(model.offline);
    on(model.cancelling);
    on(model.unsavedEditNames);
    on(model.macDiskFull);
    on(model.waitingReads);
    on(model.changesWaiting);
    on(model.changesRefused);
    on(model.syncPausedValue);
    on(model.updaterStarted);
    on(model.settingsDamage);
    // Observed directly rather than through `watch`, because a new list must also renew the
    // subscriptions to its clouds.
    fixed_.push_back(model.clouds.observe([this](const auto&) {
        watchClouds();
        poke();
    }));
    watchClouds();
}

PaletteWatch::~PaletteWatch() { *alive_ = false; }

void PaletteWatch::watchClouds() {
    // Dropping the old subscriptions first keeps a cloud that stays in the list from being watched
    // twice.
    perCloud_.clear();
    auto on = [this](auto& observed) {
        using T = std::decay_t<decltype(observed.get())>;
        perCloud_.push_back(observed.observe([this](const T&) { poke(); }));
    };
    for (auto& c : model_.clouds.get()) {
        on(c->name);
        on(c->email);
        on(c->about);
        on(c->signedOut);
        on(c->keyChange);
        on(c->storeDamage);
        on(c->connected);
        on(c->inFlight);
    }
}

void PaletteWatch::poke() {
    if (queued_) return;
    queued_ = true;
    model_.queue().post([this, alive = std::weak_ptr<bool>(alive_)] {
        auto a = alive.lock();
        // Tested before any member is touched, as the watch may be destroyed while the call waits.
        if (!a || !*a) return;
        // Cleared before the callback, so a change made inside it queues another call.
        queued_ = false;
        changed_();
    });
}

}  // namespace tarvel::app
