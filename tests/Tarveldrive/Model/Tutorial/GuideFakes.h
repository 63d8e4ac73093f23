// Stand-ins for the guide's panels, the desktop pointer and the screens: they record
// what the guide asks of them. In a namespace of their own: other tests have fakes
// of these names.
#pragma once

#include "Tarveldrive/Model/Tutorial/CatGuide.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvel::testing::guide {

using namespace tarvel::app;

struct FakePanels : GuidePanels {
    struct FakeSet : Set {
        FakePanels& owner;
        bool offering;
        bool hidden = false;
        std::vector<ScreenPoint> places;
        FakeSet(FakePanels& o, bool off) : owner(o), offering(off) { ++owner.alive; }
        ~FakeSet() override { --owner.alive; }
        void hide() override { hidden = true; }
        void placeCat(ScreenPoint origin, PanelSize, double) override {
            places.push_back(origin);
            ++owner.placements;
        }
        PanelSize fit(ScreenRect) override {
            ++owner.fits;
            return owner.size;
        }
    };
    int alive = 0;
    int placements = 0;
    int fits = 0;
    PanelSize size{360, 140};
    std::vector<FakeSet*> made;
    std::unique_ptr<Set> make(bool offering) override {
        auto s = std::make_unique<FakeSet>(*this, offering);
        made.push_back(s.get());
        return s;
    }
};

// A pointer the tests move by hand. Its moves can be watched only when `watchable`;
// `reads` counts the readings of its position.
struct FakePointer : GlobalPointer {
    struct SlotWatch : Watch {
        explicit SlotWatch(std::shared_ptr<std::function<void()>> s) : slot(std::move(s)) {}
        ~SlotWatch() override { *slot = nullptr; }
        std::shared_ptr<std::function<void()>> slot;
    };
    ScreenPoint at{500, 400};
    bool down = false;
    bool watchable = false;
    mutable int reads = 0;
    std::shared_ptr<std::function<void()>> moved = std::make_shared<std::function<void()>>();
    ScreenPoint location() const override {
        ++reads;
        return at;
    }
    bool leftButtonDown() const override { return down; }
    int64_t dragCounter() const override { return 0; }
    std::optional<int64_t> dragFiles() const override { return std::nullopt; }
    std::unique_ptr<Watch> watchLeftPresses(std::function<void()>) override { return nullptr; }
    std::unique_ptr<Watch> watchMotion(std::function<void()> callback) override {
        if (!watchable) return nullptr;
        *moved = std::move(callback);
        return std::make_unique<SlotWatch>(moved);
    }
    bool watched() const { return static_cast<bool>(*moved); }
    // Moves the pointer; a live watch hears of it twice, as one move's events can.
    void moveTo(ScreenPoint p) {
        at = p;
        for (int i = 0; i < 2 && *moved; ++i) (*moved)();
    }
};

struct FakeScreens : WindowSystem {
    std::vector<Screen> list = {{{0, 0, 1440, 900}, {0, 30, 1440, 870}}};
    std::vector<Screen> screens() const override { return list; }
};

// The application as the lessons read it, set by hand; the events and sounds recorded.
struct FakeWorld : TutorialWorld {
    std::vector<CloudProvider> connected{CloudProvider::google};
    std::vector<CloudProvider> addFrom;
    int64_t starts = 0;
    int64_t finishes = 0;
    bool palette = false;
    bool settings = false;
    bool fileManagerFront = false;
    bool addingAccount = false;
    bool onboarding = false;
    std::string shippedVersion = "1.2.0";
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<std::string> sounds;

    std::vector<CloudProvider> connectedProviders() const override { return connected; }
    std::vector<CloudProvider> addFromProviders() const override { return addFrom; }
    int64_t addFromStarts() const override { return starts; }
    int64_t addFromFinishes() const override { return finishes; }
    bool paletteShown() const override { return palette; }
    bool settingsShown() const override { return settings; }
    bool fileManagerFrontmost() const override { return fileManagerFront; }
    bool adding() const override { return addingAccount; }
    bool onboardingOpen() const override { return onboarding; }
    std::string version() const override { return shippedVersion; }
    void track(const std::string& event, const nlohmann::json& properties) override {
        events.emplace_back(event, properties);
    }
    void playSound(const std::string& name, const std::string& ext) override { sounds.push_back(name + "." + ext); }
};

// Sample steps that never finish, for the tests of other lessons.
struct NoSample : SampleSteps {
    int stops = 0;
    int trailResets = 0;
    void prepare(CatGuide&) override {}
    bool dropDone(CatGuide&) override { return false; }
    bool lookDone(CatGuide&) override { return false; }
    void watchTrail(CatGuide&) override {}
    bool sidebarDone(CatGuide&) override { return false; }
    bool folderDone(CatGuide&) override { return false; }
    bool openDone(CatGuide&) override { return false; }
    void stopWatching(CatGuide&) override { ++stops; }
    void trailsOff(CatGuide&) override { ++trailResets; }
};

}  // namespace tarvel::testing::guide
