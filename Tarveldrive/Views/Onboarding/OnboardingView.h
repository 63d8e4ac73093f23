// The onboarding's full window: the top bar (the name, the page counter, theme, music
// and close buttons), the page card (headline and body; page 5 its own buttons and
// lines) and the bottom bar (the page dots, "back" and "next"). The arrows move
// between pages and Escape closes, all through the flow; the view rebuilds its card
// when the page changes. Main thread only.
#pragma once

#include "Tarveldrive/Model/Onboarding/OnboardingFlow.h"

#include <QWidget>

class QVBoxLayout;

namespace tarvel::app::views {

class OnboardingView : public QWidget {
public:
    explicit OnboardingView(OnboardingFlow& flow, QWidget* parent = nullptr);

    OnboardingFlow& flow() const { return flow_; }
    // Shows the flow's current page (after a move made elsewhere).
    void refresh();
    // Whether headlines play their word reveal (off: shown at rest, for stills).
    void setReveal(bool reveal);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void build();

    OnboardingFlow& flow_;
    QVBoxLayout* layout_ = nullptr;
    bool reveal_ = true;
    QWidget* card_ = nullptr;  // the current page's card, owned by the layout
};

}  // namespace tarvel::app::views
