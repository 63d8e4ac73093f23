// The tutorial in the running program: the guide cat (CatGuide) with its two
// floating panels, the screens as the toolkit reports them, and the desktop-wide
// pointer from the X server (none where it cannot be read: the cat then stays at its
// offer position). What the lessons read of the application comes from the model and
// the shell's hooks; what this program cannot tell yet (the palette, the file manager
// in front, add-from runs) reads as "not yet", so a step waiting on it simply stays.
//
// Sounds are silent: the program ships no sound files, and a missing one plays
// nothing. Main thread only; lives inside the shell, after the model host it reads.
#pragma once

#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Tutorial/CatGuide.h"

#include <functional>
#include <memory>

class QSocketNotifier;

namespace tarvel::app {

class XcbGlobalPointer;
namespace views {
class GuidePanelsQt;
class QtWindowSystem;
}

class TutorialHost {
public:
    struct Hooks {
        AppModel* model = nullptr;
        std::function<bool()> onboardingOpen;
        std::function<bool()> settingsShown;
    };

    explicit TutorialHost(Hooks hooks);
    ~TutorialHost();
    TutorialHost(const TutorialHost&) = delete;
    TutorialHost& operator=(const TutorialHost&) = delete;

    // The launch offer of what is new in this version (the start-up's step, 4 s in).
    void offerNew(bool launching);
    CatGuide& guide() { return *guide_; }

private:
    CatGuide::World world();

    Hooks hooks_;
    std::unique_ptr<views::GuidePanelsQt> panels_;
    std::unique_ptr<views::QtWindowSystem> windows_;
    std::unique_ptr<XcbGlobalPointer> pointer_;
    std::unique_ptr<QSocketNotifier> pointerEvents_;
    std::unique_ptr<CatGuide> guide_;
};

}  // namespace tarvel::app
