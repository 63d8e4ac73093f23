// What the tutorial reads of the running program beyond the model: which of its
// windows are on screen, and the desktop's verbs (revealing the sample). The program
// implements all of it; the tests' fakes implement the same interface.
// Main thread only.
#pragma once

namespace tarvel::app {

class Desktop;

class TutorialProgram {
public:
    virtual ~TutorialProgram() = default;
    virtual bool onboardingOpen() = 0;
    virtual bool settingsShown() = 0;
    virtual bool paletteShown() = 0;
    virtual Desktop& desktop() = 0;
};

}  // namespace tarvel::app
