// The onboarding's window: frameless and full-screen over the primary screen, holding
// the pages. Opened with the focus it takes the keyboard at once; without it, it only
// comes to the front. Escape and the arrows reach the pages. Main thread only.
#pragma once

#include "Tarveldrive/Views/Onboarding/OnboardingView.h"

#include <QWidget>

namespace tarvel::app::views {

class OnboardingWindow : public QWidget {
public:
    OnboardingWindow(OnboardingFlow& flow, bool takeFocus);
    OnboardingView& view() const { return *view_; }

private:
    OnboardingView* view_;
};

}  // namespace tarvel::app::views
