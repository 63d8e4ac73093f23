// The readiness guide's panel: the title and subtitle, one numbered row per check
// (a check mark once done; the first open step highlighted), under each open step
// why it failed and its command with a "copy" button, then "back to tarvel drive".
// It follows the guide's observed values and repaints on their changes; every
// button calls the guide or the program's side (Actions). Main thread only.
#pragma once

#include "Tarveldrive/Model/Onboarding/FuseGuide.h"

#include <QWidget>

#include <string>
#include <vector>

class QVBoxLayout;

namespace tarvel::app::views {

class FuseGuideView : public QWidget {
public:
    // What the guide's buttons ask of the program beyond the guide.
    class Actions {
    public:
        virtual ~Actions() = default;
        // A step's "copy": the command onto the clipboard.
        virtual void copy(const std::string& command) = 0;
        // "back to tarvel drive": the onboarding or the settings window comes forward.
        virtual void back() = 0;
    };

    // REQUIRES: `guide` and `actions` outlive the view.
    FuseGuideView(FuseGuide& guide, Actions& actions, QWidget* parent = nullptr);
    // The corner radius of the panel it fills.
    static constexpr double kRadius = 18;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();

    FuseGuide& guide_;
    Actions& actions_;
    QVBoxLayout* outer_ = nullptr;
    QWidget* content_ = nullptr;  // the rows of the current state, owned by this view
    std::vector<Subscription> subscriptions_;
};

}  // namespace tarvel::app::views
