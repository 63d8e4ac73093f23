// The one-time celebration card shown when the drive is first on: it meows as it
// comes on screen; "skip" (Escape)
// closes it; "show me around" (Return) closes it and starts the tutorial's first
// lesson, "basics". Both send their analytics events first.
// Main queue only; not thread-safe.
#pragma once

#include "Tarveldrive/Model/Settings/SettingsPorts.h"
#include "Tarveldrive/Model/Settings/SettingsProgram.h"

#include <functional>
#include <string>

namespace tarvel::app {

class CatDemo {
public:
    static constexpr const char* headline = "meow! your drive is on";
    static constexpr const char* body =
        "would you like to see how it works? i'll show you around. it takes a minute.";
    static constexpr const char* firstLesson = "basics";

    // The meow and the events go to `services`, the lesson to `program`; `close` is the
    // sheet's own (it closes the card). REQUIRES: both ports outlive this.
    CatDemo(SettingsServices& services, SettingsProgram& program, std::function<void()> close)
        : services_(services), program_(program), close_(std::move(close)) {}

    static constexpr const char* sound = "meow";

    // The card has come on screen.
    void arrived();
    void skip();
    void showMeAround();

private:
    SettingsServices& services_;
    SettingsProgram& program_;
    std::function<void()> close_;
};

}  // namespace tarvel::app
