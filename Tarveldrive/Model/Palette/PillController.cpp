/*
 * Decides when the upload pill is visible and runs the cancel flow behind its question. Showing it
 * starts a delayed hide unless uploads are busy, and `keepUp` moves the earliest moment that hide
 * may act. The question is kept as a set of upload ids and matched against the pending uploads on
 * each use, so finished ones drop out by themselves. Confirming it starts a coroutine that reports
 * through the note and checks after every wait that the controller still exists.
 */
#include "Tarveldrive/Model/Palette/PillController.h"

#include "Platform/Cancelled.h"
#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Palette/Palette.h"
#include "Tarveldrive/Model/Palette/PaletteTexts.h"
#include "Tarveldrive/Model/Runtime/Sleep.h"

#include <algorithm>

namespace tarvel::app {

PillController::PillController(AppModel& model, PaletteHost& host, Palette& palette)
    : model_(model), host_(host), palette_(palette), heldUntil_(model.queue().clock().now()) {
    palette_.attachPill(this);
}

PillController::~PillController() {
    palette_.attachPill(nullptr);
    *alive_ = false;
    if (hide_) hide_->request_stop();
}

bool PillController::busy() const {
    if (!model_.hasActiveUploads()) return false;
    return model_.connectedClouds().empty() || host_.isMounted();
}

void PillController::show() {
    if (hide_) {
        hide_->request_stop();
        hide_.reset();
    }
    shown.set(true);
    host_.showPill(true);
    // While busy no hide is scheduled, so the pill stays until a later call schedules one.
    if (!busy()) scheduleHide();
}

void PillController::scheduleHide() {
    // The old task must be told to stop before its source is replaced, or it would still hide the
    // pill.
    if (hide_) hide_->request_stop();
    hide_.emplace();
    start(hideLater(hide_->get_token()));
}

Task<void> PillController::hideLater(std::stop_token stop) {
    // After a stop nothing of the controller is touched: it may be gone.
    MainQueue& queue = model_.queue();
    try {
        co_await sleepFor(queue, kHideDelay, stop);
    } catch (const Cancelled&) {
    }
    // The first sleep covers the usual delay and this loop the rest of a hold: after a 20 s hold
    // it sleeps 3 s, then the remaining 17 s.
    while (!stop.stop_requested() && queue.clock().now() < heldUntil_) {
        try {
            co_await sleepFor(queue, heldUntil_ - queue.clock().now(), stop);
        } catch (const Cancelled&) {
        }
    }
    if (stop.stop_requested()) co_return;
    // Cleared even when the pill then stays up for busy uploads, so `hidePending` reports only a
    // hide still to come.
    hide_.reset();
    if (busy()) co_return;
    shown.set(false);
    host_.showPill(false);
}

void PillController::keepUp(Duration d) {
    // Set before `show`, whose scheduled hide reads it.
    heldUntil_ = model_.queue().clock().now() + d;
    show();
}

void PillController::tapPill() {
    shown.set(false);
    host_.showPill(false);
    palette_.open(host_.trayAnchor());
}

void PillController::showQuitting() {
    if (quitting.get()) return;
    shown.set(false);
    host_.showPill(false);
    quitting.set(true);
    host_.showQuittingPill();
}

pill::Face PillController::face() const { return pill::face(model_, host_.isMounted(), note.get()); }

std::vector<Upload> PillController::pending() const { return palette::pendingUploads(model_); }

std::vector<Upload> PillController::asked() const {
    std::vector<Upload> out;
    const auto& ids = asking.get();
    if (!ids) return out;
    for (auto& u : pending())
        if (ids->contains(u.id)) out.push_back(u);
    return out;
}

void PillController::askCancel() {
    std::set<std::string> ids;
    for (auto& u : pending()) ids.insert(u.id);
    // With nothing pending, an empty set isn't stored, since that would count as an open question.
    if (!ids.empty()) asking.set(std::move(ids));
}

void PillController::keep() { asking.set(std::nullopt); }

void PillController::checkQuestion() {
    if (asking.get() && asked().empty()) asking.set(std::nullopt);
}

void PillController::confirmCancel() {
    // Taken before the flow starts, because the flow clears `asking`, from which this list is
    // built.
    auto list = asked();
    if (list.empty()) return;
    start(cancelFlow(std::move(list)));
}

// The list is taken by value so that it lives in the coroutine across its waits.
Task<void> PillController::cancelFlow(std::vector<Upload> uploads) {
    std::weak_ptr<bool> alive = alive_;
    MainQueue& queue = model_.queue();
    asking.set(std::nullopt);
    note.set(pill::Note{"cancelling\u2026", ""});
    keepUp(kFlowHold);
    auto count = co_await host_.cancelUploads(uploads);
    if (auto a = alive.lock(); !a || !*a) co_return;
    std::optional<PaletteHost::CancelWait> single;
    // Nothing is left to wait for when every cancel failed or when none stopped or failed. For one
    // upload with 1 stopped and 0 failed this is false, so the next line waits for its result.
    bool settled = count.failed == int64_t(uploads.size()) || (count.stopped == 0 && count.failed == 0);
    if (uploads.size() == 1 && !settled) single = co_await host_.cancelAndWait(uploads.front().id);
    if (auto a = alive.lock(); !a || !*a) co_return;
    bool edit = uploads.size() == 1 && uploads.front().targetDriveId.has_value();
    pill::Note outcome = pill::outcome(uploads.size(), count, single, edit);
    note.set(outcome);
    // Replaces the longer hold set at the start, so the outcome stays for 4 s from now.
    keepUp(kNoteHold);
    try {
        co_await sleepFor(queue, kNoteHold);
    } catch (const Cancelled&) {
    }
    if (auto a = alive.lock(); !a || !*a) co_return;
    // A note with another title, set during the sleep, belongs to something newer and is left
    // alone.
    if (note.get() && note.get()->title == outcome.title) note.set(std::nullopt);
}

}  // namespace tarvel::app
