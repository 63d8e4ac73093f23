// The tutorial in the running program: the guide cat (CatGuide) with its two
// floating panels, the screens as the toolkit reports them, and the desktop-wide
// pointer from the X server (none where it cannot be read: the cat then stays at its
// offer position). What the lessons read of the application comes from the model, the
// program (TutorialProgram: its windows, the desktop), the add-from counters and the
// window in front as the X window manager reports it; the file manager is the
// desktop entry `xdg-mime` names for folders, asked once in the background. Without an
// X server nothing is in front, so a step waiting on the file manager stays.
//
// The first lesson's sample is the resource "tarvel drive demo.mp4" (AppResources);
// a program that ships none hands none out. The short sounds go to the program's
// sound player. Main thread only; lives inside the shell, after the model host it reads.
#pragma once

#include "Tarveldrive/App/TutorialProgram.h"
#include "Tarveldrive/Model/App/AppModel.h"
#include "Tarveldrive/Model/Ports/Desktop.h"
#include "Tarveldrive/Model/Ports/SoundPlayer.h"
#include "Tarveldrive/Model/Ports/LessonOffer.h"
#include "Tarveldrive/Model/Tutorial/CatGuide.h"
#include "Tarveldrive/Model/Tutorial/SampleTracking.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

class QProcess;

namespace tarvel::app {

class XcbActiveWindow;
class PointerEvents;
namespace views {
class GuidePanelsQt;
class QtWindowSystem;
}

class TutorialHost final : private TutorialWorld, private SampleWorld {
public:
    // REQUIRES: every argument outlives this.
    TutorialHost(AppModel& model, TutorialProgram& program, SoundPlayer& sounds);
    ~TutorialHost();
    TutorialHost(const TutorialHost&) = delete;
    TutorialHost& operator=(const TutorialHost&) = delete;

    // The launch offer of what is new in this version (the start-up's step, 4 s in).
    void offerNew(bool launching);
    // The lessons that make sense now, and starting one by its id (the palette's and
    // the settings window's lesson rows).
    std::vector<LessonOffer> lessons() const;
    void startLesson(const std::string& id);
    CatGuide& guide() { return *guide_; }

private:
    // TutorialWorld
    std::vector<CloudProvider> connectedProviders() const override;
    std::vector<CloudProvider> addFromProviders() const override;
    int64_t addFromStarts() const override;
    int64_t addFromFinishes() const override;
    bool paletteShown() const override;
    bool settingsShown() const override;
    bool fileManagerFrontmost() const override;
    bool adding() const override;
    bool onboardingOpen() const override;
    std::string version() const override;
    void track(const std::string& event, const nlohmann::json& properties) override;
    void playSound(const std::string& name, const std::string& ext) override;
    // SampleWorld
    std::optional<std::filesystem::path> sampleVideo() override;
    std::filesystem::path documents() override;
    void reveal(const std::filesystem::path& file) override;
    std::optional<FrontWindow> front() override;
    bool isFileManager(const FrontWindow& window) override;
    bool isOwn(const FrontWindow& window) override;

    // Asks the session which program opens folders, away from the main thread.
    void findFileManager();

    AppModel& model_;
    TutorialProgram& program_;
    SoundPlayer& sounds_;
    std::unique_ptr<XcbActiveWindow> active_;
    // The file manager's window names; empty until the session has answered.
    std::shared_ptr<std::set<std::string>> fileManager_ = std::make_shared<std::set<std::string>>();
    std::unique_ptr<views::GuidePanelsQt> panels_;
    std::unique_ptr<views::QtWindowSystem> windows_;
    std::unique_ptr<PointerEvents> pointer_;
    std::unique_ptr<QProcess> mimeQuery_;
    std::unique_ptr<SampleTracking> sample_;
    std::unique_ptr<CatGuide> guide_;
};

}  // namespace tarvel::app
