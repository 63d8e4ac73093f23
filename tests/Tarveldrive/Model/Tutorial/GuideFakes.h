// Stand-ins for the guide's panels, the desktop pointer and the screens: they record
// what the guide asks of them. In a namespace of their own: other tests have fakes
// of these names.
#pragma once

#include "Tarveldrive/Model/Tutorial/CatGuide.h"

#include <memory>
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
        PanelSize fit(ScreenRect) override { return owner.size; }
    };
    int alive = 0;
    int placements = 0;
    PanelSize size{360, 140};
    std::vector<FakeSet*> made;
    std::unique_ptr<Set> make(bool offering) override {
        auto s = std::make_unique<FakeSet>(*this, offering);
        made.push_back(s.get());
        return s;
    }
};

struct FakePointer : GlobalPointer {
    ScreenPoint at{500, 400};
    bool down = false;
    ScreenPoint location() const override { return at; }
    bool leftButtonDown() const override { return down; }
    int64_t dragCounter() const override { return 0; }
    std::unique_ptr<Watch> watchLeftPresses(std::function<void()>) override { return nullptr; }
};

struct FakeScreens : WindowSystem {
    std::vector<Screen> list = {{{0, 0, 1440, 900}, {0, 30, 1440, 870}}};
    std::vector<Screen> screens() const override { return list; }
};

}  // namespace tarvel::testing::guide
