// The onboarding's full window: the top bar (the name, the page counter, theme, music
// and close buttons), the page card (headline and body; page 5 its own buttons and
// lines) and the bottom bar (the page dots, "back" and "next"). The arrows move
// between pages and Escape closes, all through the flow; the view rebuilds its card
// when the page changes. Main thread only.
#pragma once

#include "Tarveldrive/Model/Onboarding/OnboardingFlow.h"

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace tarvel::app::views {

class OnboardingView : public QWidget {
public:
    explicit OnboardingView(OnboardingFlow& flow, QWidget* parent = nullptr);

    OnboardingFlow& flow() const { return flow_; }
    // Shows the flow's current page (after a move made elsewhere).
    void refresh();
    // Whether headlines and pictures play their entrance (off: shown at rest, for stills).
    void setReveal(bool reveal);
    // A fixed phase of the looping pictures (the drop scene, the connect dots), for
    // stills; none: they follow the clock.
    void setScenePhase(std::optional<double> phase);
    // The current page's picture.
    QWidget* illustration() const { return illustration_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void build();
    QWidget* makeIllustration() const;

    OnboardingFlow& flow_;
    QVBoxLayout* layout_ = nullptr;
    bool reveal_ = true;
    QWidget* card_ = nullptr;  // the current page's card, owned by the layout
    QWidget* illustration_ = nullptr;  // inside the card
    std::optional<double> scenePhase_;
};

}  // namespace tarvel::app::views
