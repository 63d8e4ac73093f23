// Page 1's picture: a small file-manager window whose sidebar lists the drive and
// whose list holds very large files, and a "get info" panel that springs in 0.7 s
// after the page shows to say "zero bytes on disk" (at once under reduce motion).
// Painted from shapes and fixed texts; the reveal's numbers come from the model.
// Main thread only.
#pragma once

#include "Tarveldrive/Views/Onboarding/SceneClock.h"

#include <QWidget>

#include <optional>

namespace tarvel::app::views {

class FinderMock : public QWidget {
public:
    explicit FinderMock(QWidget* parent = nullptr);

    // Stops the reveal at its end (true) or its start (false): stills and tests.
    void setInfoShown(bool shown);
    // The panel's current scale and opacity.
    double infoScale() const;
    double infoOpacity() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    // How far the reveal has gone, 0 to 1.
    double progress() const;

    SceneClock clock_;
    // Held before its reveal (stills).
    bool held_ = false;
};

}  // namespace tarvel::app::views
