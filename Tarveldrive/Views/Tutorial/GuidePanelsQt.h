// The tutorial's two floating panels on the desktop: the cat panel (the painted cat
// beside a speech bubble with the lesson's progress dots, the step's title and line,
// the sample's upload progress and the last error) and the guide bar (the counter,
// "skip this step", or "next: …" and "done" at the last step, and close). Both are
// frameless tool windows that stay on top and never take the focus; during a lesson
// the cat panel lets every click through to what lies under it, while an offer's
// panel takes clicks for its "later" and "show me how" buttons.
// Main thread only.
#pragma once

#include "Tarveldrive/Model/Tutorial/CatGuide.h"

#include <memory>

namespace tarvel::app::views {

class GuidePanelsQt : public GuidePanels {
public:
    // REQUIRES: `guide` outlives every panel set made here, and is set before `make`
    // (the cat keeps its frames to the guide's beat on the guide's queue).
    void setGuide(CatGuide* guide) { guide_ = guide; }
    // Whether a compositor draws the desktop: the panels' corners are translucent,
    // else the windows are shaped (see WindowShape). True until told.
    void setComposited(bool composited) { composited_ = composited; }
    std::unique_ptr<Set> make(bool offering) override;

private:
    CatGuide* guide_ = nullptr;
    bool composited_ = true;
};

}  // namespace tarvel::app::views
