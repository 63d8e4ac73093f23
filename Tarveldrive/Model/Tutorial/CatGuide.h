// The tutorial guide: the one lesson offered or running, the position in it, the two
// panels (the cat beside the pointer, the bar at the top of the screen), the timers
// that make the cat follow the pointer (60 a second) and poll the current step's done
// test (twice a second), the short sounds, the analytics events and closing.
//
// Once the cat has settled beside a pointer that stayed still for half a second, the
// follow rests until the pointer port reports a move (where it can) or the tick reads
// the pointer elsewhere (a warp, which no device reports), so a still pointer costs
// no frames.
//
// Only one lesson is ever on screen: start and offer close an earlier one first,
// without an event. The last step closes itself 9 s after it was reached unless the
// beat moved on (another step, offer or lesson). Closing releases the panels after the
// call has returned; the release holds the panels it closed, never the guide's
// current ones, so a lesson started right after a close keeps its panels.
//
// Confined to the main queue.
#pragma once

#include "CloudAccess/CloudID.h"
#include "Tarveldrive/Model/Ports/GlobalPointer.h"
#include "Tarveldrive/Model/Ports/WindowSystem.h"
#include "Tarveldrive/Model/Runtime/Defaults.h"
#include "Tarveldrive/Model/Runtime/MainQueue.h"
#include "Tarveldrive/Model/Runtime/Observed.h"
#include "Tarveldrive/Model/Tutorial/CatPlacement.h"
#include "Tarveldrive/Model/Tutorial/Lesson.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tarvel::app {

// Port: the guide's two floating panels, made by the views.
class GuidePanels {
public:
    // One cat panel and, unless offering, one bar. Destroying it releases them.
    class Set {
    public:
        virtual ~Set() = default;
        // Orders both out; they stay alive until the Set is destroyed.
        virtual void hide() = 0;
        // Shows the cat panel at `origin` (top-left) with `alpha`, in front.
        virtual void placeCat(ScreenPoint origin, PanelSize size, double alpha) = 0;
        // Fits the panels to their content and centres the bar 6 points below the top
        // of `area`; the cat panel's fitted size.
        virtual PanelSize fit(ScreenRect area) = 0;
    };
    virtual ~GuidePanels() = default;
    virtual std::unique_ptr<Set> make(bool offering) = 0;
};

class CatGuide;

// Port: what the lessons read of the application, and where the guide's analytics
// events and short sounds go. The program implements all of it; the tests' fakes
// implement the same interface.
class TutorialWorld {
public:
    virtual ~TutorialWorld() = default;
    // The providers of the connected clouds, in order.
    virtual std::vector<CloudProvider> connectedProviders() const = 0;
    // The providers of the connected clouds that offer adding from them.
    virtual std::vector<CloudProvider> addFromProviders() const = 0;
    virtual int64_t addFromStarts() const = 0;
    virtual int64_t addFromFinishes() const = 0;
    virtual bool paletteShown() const = 0;
    virtual bool settingsShown() const = 0;
    virtual bool fileManagerFrontmost() const = 0;
    // An account is being added.
    virtual bool adding() const = 0;
    virtual bool onboardingOpen() const = 0;
    // This program's version.
    virtual std::string version() const = 0;
    virtual void track(const std::string& event, const nlohmann::json& properties) = 0;
    virtual void playSound(const std::string& name, const std::string& ext) = 0;
};

// The first lesson's sample-file steps (SampleTracking.h builds the program's).
class SampleSteps {
public:
    virtual ~SampleSteps() = default;
    virtual void prepare(CatGuide& guide) = 0;
    virtual bool dropDone(CatGuide& guide) = 0;
    virtual bool lookDone(CatGuide& guide) = 0;
    virtual void watchTrail(CatGuide& guide) = 0;
    virtual bool sidebarDone(CatGuide& guide) = 0;
    virtual bool folderDone(CatGuide& guide) = 0;
    virtual bool openDone(CatGuide& guide) = 0;
    virtual void stopWatching(CatGuide& guide) = 0;
    // Switches every cloud's guide trail off (a reset of the tracking).
    virtual void trailsOff(CatGuide& guide) = 0;
};

class CatGuide {
public:
    static constexpr Duration followInterval = std::chrono::microseconds(16'667);
    static constexpr int restAfterStillFrames = 30;
    // On the grid of the queue's clock (`beatAfter`): the cat's frames are thirds of it.
    static constexpr Duration tickInterval = std::chrono::milliseconds(500);
    static constexpr Duration selfClose = std::chrono::seconds(9);

    // What the first lesson follows of the user's file, kept here so that its steps
    // stay plain functions. Not observed.
    struct Tracking {
        std::set<std::string> known;  // uploads in flight before the drop step began
        std::optional<std::string> uploadId;
        std::optional<CloudID> uploadCloud;
        std::set<std::string> dropIds;  // every upload that came with the drop
        std::string folderId;
        std::optional<std::string> fileId;
        std::optional<WallTime> landedAt;
        std::optional<std::filesystem::path> watching;
    };

    struct Parts {
        MainQueue* queue = nullptr;
        Defaults* defaults = nullptr;
        GuidePanels* panels = nullptr;
        GlobalPointer* pointer = nullptr;  // none: the cat stays at its offer position
        WindowSystem* windows = nullptr;
        TutorialWorld* world = nullptr;
        SampleSteps* sample = nullptr;
    };

    // REQUIRES: every part but the pointer set, each outliving the guide.
    explicit CatGuide(Parts parts);
    ~CatGuide();
    CatGuide(const CatGuide&) = delete;
    CatGuide& operator=(const CatGuide&) = delete;

    // The queue it runs on (its panels keep their frames to its beat there).
    MainQueue& queue() const { return *parts_.queue; }

    Observed<std::optional<std::string>> lessonId;  // notifies on every set
    Observed<int> index{0};
    Observed<bool> offering{false};
    Observed<int> beat{0};
    Observed<bool> catOnRight{false};
    Observed<std::optional<std::string>> error;
    Observed<std::string> fileName;
    Observed<int64_t> fileSize{0};
    Observed<std::string> fileCloud;
    Observed<std::string> folderPath;
    Observed<Sending> sending;
    Observed<bool> opened{false};
    std::pair<int64_t, int64_t> mark{0, 0};
    Tracking tracking;

    void start(const Lesson& lesson);
    void offer(const Lesson& lesson);
    // Reasons: "done", "closed"; none when replaced or quitting (no event).
    void close(const std::optional<std::string>& reason = std::nullopt);
    void primary();
    void go(int position);
    void goToStep(const std::string& id);
    // The launch offer of a new version's lesson; `launching` once the tray's popover
    // has been shown before.
    void offerNew(bool launching);

    const Lesson* lesson() const { return lesson_ ? &*lesson_ : nullptr; }
    const LessonStep* step() const;
    bool atLastStep() const;
    std::optional<Lesson> nextLesson() const;
    bool shown() const { return panels_ != nullptr; }
    // The lessons that make sense now, in table order (the palette's and the settings
    // window's lists).
    std::vector<Lesson> availableLessons() const;
    // Starts the table's lesson with that id; an unknown id does nothing.
    void start(const std::string& lessonId);
    // Forgets what the first lesson followed and switches the guide trails off.
    void resetTracking();
    // Re-places the panels on the next turn of the queue.
    void relayoutSoon();
    // One of the tutorial's short sounds ("step", "done", "meow").
    void playSound(const std::string& name, const std::string& ext) { sound(name, ext); }

    // The lessons' helpers.
    std::optional<std::string> addFromName() const;
    std::string connectedKinds() const;
    TutorialWorld& world() const { return *parts_.world; }
    SampleSteps& sample() const { return *parts_.sample; }

    // The timers' bodies (tests drive them through the clock).
    void tick();
    void follow();

private:
    // Replaces what is on screen with `lesson`, offered or started, at its first step.
    void show(const Lesson& lesson, bool offered);
    void addSeen(const std::string& id);
    std::set<std::string> seenLessons() const;
    void track(const std::string& event, nlohmann::json properties);
    void sound(const std::string& name, const std::string& ext);
    // The pointer's position it read.
    ScreenPoint placeBar();
    void stopTimers();
    // Rests the follow until the pointer moves; false when moves cannot be watched.
    bool rest();
    void wake();
    void postFollow();
    void postTick();
    std::vector<Screen> screens() const;

    Parts parts_;
    std::optional<Lesson> lesson_;
    std::unique_ptr<GuidePanels::Set> panels_;
    PanelSize size_;
    ScreenPoint catAt_;
    double alpha_ = 1;
    MainQueue::TimerId followTimer_ = 0;
    ScreenPoint lastPointer_;
    int stillFrames_ = 0;
    std::unique_ptr<GlobalPointer::Watch> motion_;  // while the follow rests
    bool wakePosted_ = false;
    MainQueue::TimerId tickTimer_ = 0;
    MainQueue::TimerId selfCloseTimer_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<Subscription> redraw_;
};

// The lessons, in the order they are proposed: "basics", "add-from", "accounts".
const std::vector<Lesson>& lessonTable();

}  // namespace tarvel::app
