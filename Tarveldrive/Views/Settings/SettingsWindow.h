// The one settings window: 720 × 500, not resizable, a sidebar of the six panes with
// the version at its foot, and the chosen pane beside it, built afresh on each
// visit. Closing hides it; the program keeps the one window and shows it again (at a
// requested pane through SettingsNav). Sheets open window-modal over it.
//
// A change of pane moves with the window's motion (Motion.h): the new pane fades in
// while sliding up 6 points into place, a still picture of the old one fades out
// while sliding down (the old pane itself goes at once, its controls with it); with
// reduced motion it is a short cross-fade without the slide. Nothing ticks at rest.
// Main thread only. REQUIRES: the context outlives the window.
#pragma once

#include "Tarveldrive/Model/Settings/SettingsContext.h"
#include "Tarveldrive/Model/Settings/SettingsNav.h"

#include <QWidget>

#include <memory>
#include <string>

class QGraphicsOpacityEffect;

namespace tarvel::app::views {

class PanePicture;
class Tween;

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

    // How far panes slide as they come and go.
    static constexpr double paneShift = 6;
    // Whether a change of pane is moving, the picture of the pane going (none at
    // rest), and the shown pane's opacity (1 at rest).
    bool switching() const;
    QWidget* leavingPane() const;
    double paneOpacity() const;
    // Ends a running change where it is going.
    void finishSwitch();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildSidebar();
    void showPane();
    // Places the panes for the change's progress (1 at rest).
    void placePanes();

    SettingsContext& context_;
    SettingsNav& nav_;
    SettingsPanes panes_;
    QWidget* sidebar_ = nullptr;
    QWidget* area_ = nullptr;
    QWidget* pane_ = nullptr;
    PanePicture* leaving_ = nullptr;
    QGraphicsOpacityEffect* fade_ = nullptr;  // on the new pane while it moves
    Tween* switch_ = nullptr;
    bool reduced_ = false;  // the running change is a plain cross-fade
    Subscription paneWatch_;
};

}  // namespace tarvel::app::views
