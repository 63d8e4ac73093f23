// The one-time celebration card shown when the drive is first on: it meows as it
// comes on screen; "skip" (Escape)
// closes it; "show me around" (Return) closes it and starts the tutorial's first
// lesson, "basics". Both send their analytics events first.
// Main queue only; not thread-safe.
#pragma once

#include "Tarveldrive/Model/Ports/Desktop.h"

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarvel::app {

struct CatDemoHooks {
    std::function<void(const std::string& event, const nlohmann::json& properties)> track;
    std::function<void()> close;
    std::function<void(const std::string& lessonId)> startLesson;
    // Where the meow plays; none: silent.
    Desktop* desktop = nullptr;
};

class CatDemo {
public:
    static constexpr const char* headline = "meow! your drive is on";
    static constexpr const char* body =
        "would you like to see how it works? i'll show you around. it takes a minute.";
    static constexpr const char* firstLesson = "basics";

    explicit CatDemo(CatDemoHooks hooks) : hooks_(std::move(hooks)) {}

    static constexpr const char* sound = "meow";

    // The card has come on screen.
    void arrived();
    void skip();
    void showMeAround();

private:
    CatDemoHooks hooks_;
};

}  // namespace tarvel::app
