// Page 3's picture: the feature cards, two columns 600 points wide, rising into place
// one after another when the page shows (each after the model's delay for its index;
// all in place at once under reduce motion). Main thread only.
#pragma once

#include "Tarveldrive/Model/Onboarding/OnboardingFlow.h"

#include "Tarveldrive/Views/Onboarding/SceneClock.h"

#include <QWidget>

#include <vector>

namespace tarvel::app::views {

class FeatureGrid : public QWidget {
public:
    explicit FeatureGrid(std::vector<OnboardingFlow::Feature> items, QWidget* parent = nullptr);

    // Puts every card in place at once (stills and tests).
    void finish();
    // Card `index`'s entrance, 0 (hidden, 14 points low) to 1 (in place).
    double entrance(int index) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    std::vector<OnboardingFlow::Feature> items_;
    SceneClock clock_;
};

}  // namespace tarvel::app::views
