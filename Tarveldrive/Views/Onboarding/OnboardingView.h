// The onboarding's full window: behind everything the blossom picture along the
// bottom (faded in from above, dimmer at night), two drifting clouds and falling
// petals; then the top bar (the name, the page counter, theme, music and close
// buttons), the page card (headline and body; page 5 its own buttons and lines) and
// the bottom bar (the page dots, "back" and "next"). The arrows move between pages
// and Escape closes, all through the flow; the view rebuilds its card when the page
// changes, and the new card fades in rising 18 points (only fading under reduce
// motion). The blossom is drawn once per size and appearance; what moves runs only
// while the window is shown. Main thread only.
#pragma once

#include "Tarveldrive/Model/Onboarding/OnboardingFlow.h"

#include <QPixmap>
#include <QWidget>

#include <optional>

class QPropertyAnimation;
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
    QWidget* card() const { return card_; }
    // The running page entrance, none once it has ended (or without one).
    QPropertyAnimation* entrance() const { return entrance_; }
    static constexpr int kRise = 18;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void build();
    QWidget* makeIllustration() const;
    // The decor's places for the window's size.
    void placeDecor();
    // Fades the new card in (rising unless motion is reduced).
    void enter();

    OnboardingFlow& flow_;
    QVBoxLayout* layout_ = nullptr;
    bool reveal_ = true;
    QWidget* card_ = nullptr;  // the current page's card, owned by the layout
    QWidget* illustration_ = nullptr;  // inside the card
    std::optional<double> scenePhase_;
    std::optional<OnboardingFlow::Step> builtStep_;
    QPropertyAnimation* entrance_ = nullptr;
    // The blossom, drawn once for this size and appearance.
    QPixmap blossom_;
    bool blossomNight_ = false;
    QWidget* cloudA_ = nullptr;
    QWidget* cloudB_ = nullptr;
    QWidget* petals_ = nullptr;
};

}  // namespace tarvel::app::views
