// The one settings window: 720 × 500, not resizable, a sidebar of the six panes with
// the version at its foot, and the chosen pane beside it, built afresh on each
// visit. Closing hides it; the program keeps the one window and shows it again (at a
// requested pane through SettingsNav). Sheets open window-modal over it.
// Main thread only. REQUIRES: the context outlives the window.
#pragma once

#include "Tarveldrive/Model/Settings/SettingsContext.h"
#include "Tarveldrive/Model/Settings/SettingsNav.h"

#include <QWidget>

#include <memory>
#include <string>

class QVBoxLayout;

namespace tarvel::app::views {

class SettingsWindow : public QWidget {
public:
    static constexpr int contentWidth = 720;
    static constexpr int contentHeight = 500;
    static constexpr int sidebarWidth = 190;

    SettingsWindow(SettingsContext& context, const std::string& firstPane, SettingsNav& nav = SettingsNav::shared());
    ~SettingsWindow() override;

    SettingsPanes& panes() { return panes_; }
    // The pane shown now (rebuilt on each visit).
    QWidget* paneWidget() const { return pane_; }
    // Brings the window up at `pane` (none: as it is): a window already made switches
    // through its request; shows, raises and (with `focus`) activates.
    // `focus` false: ordered to the front without being made the active window.
    void present(const std::optional<std::string>& pane, bool focus = true);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildSidebar();
    void showPane();

    SettingsContext& context_;
    SettingsNav& nav_;
    SettingsPanes panes_;
    QWidget* sidebar_ = nullptr;
    QWidget* area_ = nullptr;
    QWidget* pane_ = nullptr;
    QVBoxLayout* areaLayout_ = nullptr;
    Subscription paneWatch_;
};

}  // namespace tarvel::app::views
