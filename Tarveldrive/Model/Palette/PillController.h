// The upload pill and the quitting pill: when each is on screen, and the pill's own
// state (the uploads it is asking about, the note that replaces its texts) with the
// cancel flow behind its question.
//
// Timeline: `show` brings the pill up; unless uploads are busy it schedules the hide.
// `scheduleHide` hides it 3 s later, or at the end of a hold (`keepUp`) when that is
// later, unless uploads are busy by then; a show or another scheduled hide cancels
// the pending one, so at most one is pending and a cancelled one never hides. Busy:
// some upload is active and either no cloud is connected or the drive is mounted.
//
// Confined to the main queue; all waits are on the queue's clock. Tasks hold the
// controller weakly. REQUIRES: the model, the host and the palette outlive it.
#pragma once

#include "Tarveldrive/Model/Palette/PillTexts.h"
#include "Tarveldrive/Model/Ports/PaletteHost.h"
#include "Tarveldrive/Model/Runtime/Clock.h"
#include "Tarveldrive/Model/Runtime/Observed.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvel::app {

class AppModel;
class Palette;

class PillController {
public:
    static constexpr Duration kHideDelay = std::chrono::seconds(3);
    static constexpr Duration kFlowHold = std::chrono::seconds(20);
    static constexpr Duration kNoteHold = std::chrono::seconds(4);

    PillController(AppModel& model, PaletteHost& host, Palette& palette);
    ~PillController();
    PillController(const PillController&) = delete;
    PillController& operator=(const PillController&) = delete;

    Observed<bool> shown{false};
    Observed<bool> quitting{false};
    // The uploads the question is about; none: no question.
    Observed<std::optional<std::set<std::string>>> asking;
    Observed<std::optional<pill::Note>> note;

    bool busy() const;
    bool hidePending() const { return hide_.has_value(); }
    void show();
    void scheduleHide();
    // Holds the pill up for at least `d` from now (replacing an earlier hold), then shows it.
    void keepUp(Duration d);
    // A tap: hides the pill and opens the palette under the tray icon.
    void tapPill();
    void showQuitting();

    // ---- The pill's face and its question
    pill::Face face() const;
    std::vector<Upload> pending() const;
    // The asked uploads still pending, in the model's order.
    std::vector<Upload> asked() const;
    // The cancel button: asks about every upload pending now.
    void askCancel();
    void keep();
    // Closes a question whose uploads all went; the view calls it when the model changes.
    void checkQuestion();
    // The confirm button: cancels the asked uploads.
    void confirmCancel();
    Task<void> cancelFlow(std::vector<Upload> uploads);

private:
    Task<void> hideLater(std::stop_token stop);

    AppModel& model_;
    PaletteHost& host_;
    Palette& palette_;
    Duration heldUntil_;
    std::optional<std::stop_source> hide_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
