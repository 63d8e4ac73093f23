// Page 4's picture: the command palette's search field and its "add" menu, in which
// the google drive row lights up 0.6 s after the page shows and stays lit (at once
// under reduce motion). Main thread only.
#pragma once

#include "Tarveldrive/Views/Onboarding/SceneClock.h"

#include <QWidget>

namespace tarvel::app::views {

class AddFromMock : public QWidget {
public:
    explicit AddFromMock(QWidget* parent = nullptr);

    // Lights the row at once (stills and tests).
    void finish();
    // How lit the highlightable row is, 0 to 1.
    double picked() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    SceneClock clock_;
};

}  // namespace tarvel::app::views
