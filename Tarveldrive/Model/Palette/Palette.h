// The command palette: its observable state (the query, the selected row, the action
// panel, the two questions, the transient status line, the search hits and recent
// files), the rows built from it and the application model, the keys, and the
// outcome of every row action. The panel on screen and every effect outside the model
// go through the `PaletteHost` port; the view only draws this state and forwards
// clicks and keys.
//
// The selection is kept by row id, so a row appearing above (an upload starting)
// never changes what Return runs. The search of the clouds' stores runs on the
// `search` pool, each answer tagged with the generation of the query that asked for
// it: only the answer to the latest query is shown, and typing never waits for a
// store.
//
// Confined to the main queue. Timers and tasks hold the palette weakly and do nothing
// once it is gone. REQUIRES: the model, the host and the search pool outlive it.
#pragma once

#include "Store/MetadataStore.h"
#include "Tarveldrive/Model/Palette/PaletteKey.h"
#include "Tarveldrive/Model/Palette/PaletteRow.h"
#include "Tarveldrive/Model/Ports/PaletteHost.h"
#include "Tarveldrive/Model/Runtime/Background.h"
#include "Tarveldrive/Model/Runtime/Observed.h"
#include "Tarveldrive/Model/Runtime/Task.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class AppModel;
class Cloud;
class PillController;

class Palette {
public:
    static constexpr int64_t kResultLimit = 30;
    static constexpr int64_t kRecentLimit = 5;
    static constexpr size_t kUploadsPerCloud = 5;

    Palette(AppModel& model, PaletteHost& host, Background& search);
    ~Palette();
    Palette(const Palette&) = delete;
    Palette& operator=(const Palette&) = delete;

    // ---- Observed state (notify on change)
    // Read only; change it with setQuery.
    Observed<std::string> query;
    // The selected row's id; empty: the first row.
    Observed<std::string> selectedId;
    Observed<bool> actionsOpen{false};
    Observed<std::optional<Upload>> pendingCancel;
    Observed<bool> pendingQuit{false};
    Observed<int> actionSelection{0};
    // The panel's content has finished appearing (the view scales on it).
    Observed<bool> appeared{false};
    Observed<bool> visible{false};
    Observed<std::optional<std::string>> flash;
    Observed<std::vector<Item>> results;
    Observed<std::vector<Item>> recent;
    Observed<bool> encryptionLocked{false};
    // The statistics tickets, measured at each opening.
    Observed<DriveStats> stats;

    // ---- Opening and closing
    void open(std::optional<Anchor> anchor = std::nullopt);
    void close(bool restoreFocus);
    // The panel lost the keyboard; a modal dialog of the palette's own keeps it open.
    void deactivated(bool modalOpen);
    void askQuit(std::optional<Anchor> anchor = std::nullopt);
    // The hot keys' toggle.
    void toggle();

    // The upload pill the palette's rows bring up; the pill controller attaches itself
    // for its lifetime. Without one, the rows show no pill.
    void attachPill(PillController* pill) { pill_ = pill; }

    // A new text clears the selection and the action panel and searches again; the
    // same text changes nothing.
    void setQuery(std::string text);
    void refresh();
    void refreshResults();
    void refreshRecent();
    // The search of one query over the connected clouds' stores, in cloud order: at
    // most kResultLimit items, earlier clouds first (a later cloud adds nothing once
    // the list is full); a store that fails adds nothing. The stores are searched side
    // by side, the first on the calling thread. Any thread.
    static std::vector<Item> searchStores(const std::vector<std::shared_ptr<MetadataStore>>& stores,
                                          const std::string& text);
    // The generation of the latest search asked for.
    uint64_t searchGeneration() const { return generation_; }
    // Shows `message` for `seconds`; a later message survives earlier timers.
    void showFlash(const std::string& message, std::chrono::milliseconds duration);

    // ---- Rows
    std::vector<PaletteRow> rows() const;
    std::vector<PaletteSection> sections() const;
    // Position of the selected row in rows() (0 when its id is gone).
    size_t selection() const;
    size_t selection(const std::vector<PaletteRow>& rows) const;
    void select(size_t index);
    std::optional<PaletteRow> selectedRow() const;

    // Builders, each for the current state of the model.
    std::vector<PaletteRow> statusRows() const;
    std::vector<Upload> uploadPairs(const Cloud& cloud) const;
    PaletteRow uploadRow(const Upload& upload) const;
    std::optional<PaletteRow> savingRow() const;
    PaletteRow itemRow(const Item& item, const std::string& section) const;
    std::vector<PaletteRow> addFromRows() const;
    std::vector<PaletteRow> spaceRows() const;
    std::optional<PaletteRow> spaceRow(const Cloud& cloud) const;
    std::vector<PaletteRow> actionRows() const;
    std::vector<PaletteRow> folderRows() const;

    // Whether the drive is mounted now (the footer's input).
    bool mountedNow() const { return mounted(); }

    // ---- Keys and actions
    // True when the key was handled and must not reach the search field.
    bool handleKey(const PaletteKey& key);
    void move(int delta);
    std::vector<PaletteAction> rowActions() const;
    void toggleActions();
    void answerQuit(bool quit);
    void answerCancel(bool cancel);
    void copyLink(const Item& item);
    // Runs a row's action: the one dispatcher of every row and action-panel entry.
    void perform(const RowAction& action);
    // A click on row `index`: selects it, then runs it.
    void click(size_t index);

    // ---- Outcomes
    Task<void> performCancel(Upload upload);
    Task<void> makeLink(Item item);
    // The question's upload left the uploads in flight.
    void cancelGone();
    // Nothing the quit question was about is pending any more.
    void quitGone();
    // Withdraws a question whose subject is gone; the view calls it when the model
    // changes while a question shows.
    void checkQuestions();

    // The support address of "send feedback".
    static constexpr const char* kFeedbackUrl = "mailto:support@tarveldrive.com?subject=tarveldrive%20feedback";

private:
    bool mounted() const;
    void performRetry(const std::string& uploadId);
    std::shared_ptr<Cloud> cloudByKey(const std::string& key) const;
    Task<void> refreshLock();
    std::vector<PaletteRow> typedRows(const std::string& lowered) const;

    void showPill();

    AppModel& model_;
    PaletteHost& host_;
    Background& search_;
    PillController* pill_ = nullptr;
    uint64_t generation_ = 0;
    // The latest generation, as the search threads read it.
    std::shared_ptr<std::atomic<uint64_t>> latest_ = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvel::app
