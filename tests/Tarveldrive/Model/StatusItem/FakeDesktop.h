// A pointer and screens the tests move by hand.
#pragma once

#include "Tarveldrive/Model/Ports/GlobalPointer.h"
#include "Tarveldrive/Model/Ports/WindowSystem.h"

#include <functional>
#include <memory>
#include <vector>

namespace tarvel::testing {

class FakePointer : public tarvel::app::GlobalPointer {
public:
    tarvel::app::ScreenPoint at;
    bool down = false;
    int64_t counter = 0;
    std::optional<int64_t> files;
    std::function<void()> pressed;

    tarvel::app::ScreenPoint location() const override { return at; }
    bool leftButtonDown() const override { return down; }
    int64_t dragCounter() const override { return counter; }
    std::optional<int64_t> dragFiles() const override { return files; }
    std::unique_ptr<Watch> watchLeftPresses(std::function<void()> callback) override {
        pressed = std::move(callback);
        return std::make_unique<Watch>();
    }
    std::unique_ptr<Watch> watchMotion(std::function<void()>) override { return nullptr; }
};

class FakeScreens : public tarvel::app::WindowSystem {
public:
    std::vector<tarvel::app::Screen> list;
    std::vector<tarvel::app::Screen> screens() const override { return list; }
};

// One 1440 × 900 screen with a 25-point panel at the top.
inline tarvel::app::Screen topPanelScreen() { return {{0, 0, 1440, 900}, {0, 25, 1440, 875}}; }
// The same screen with its panel at the bottom.
inline tarvel::app::Screen bottomPanelScreen() { return {{0, 0, 1440, 900}, {0, 0, 1440, 875}}; }

}  // namespace tarvel::testing
