// The one-time celebration card shown when the drive is first on: it meows as it
// comes on screen; "skip" (Escape)
// closes it; "show me around" (Return) closes it and starts the tutorial's first
// lesson, "basics". Both send their analytics events first. The speech bubble's
// geometry and its tail are values and a pure function here; the rest of the class
// runs on the main queue only and is not thread-safe.
#pragma once

#include "Tarveldrive/Model/Settings/SettingsPorts.h"
#include "Tarveldrive/Model/Settings/SettingsProgram.h"
#include "Tarveldrive/Model/StatusItem/ScreenGeometry.h"

#include <array>
#include <functional>
#include <string>

namespace tarvel::app {

// The speech bubble beside the cat, in points: the two lines on a card with a hairline
// edge, a tail behind its leading edge pointing at the cat, and a shadow under it.
struct SpeechBubbleLook {
    double padding;        // around the two lines, every side
    double lineSpacing;    // between the headline and the body
    double corner;         // continuous corners
    double border;         // the hairline, inside the card's edge
    double tailWidth;
    double tailHeight;
    double tailShift;      // leftward, from the card's leading edge
    double shadowOpacity;  // black
    double shadowBlur;
    double shadowDrop;     // downward
};

inline constexpr SpeechBubbleLook speechBubble{18, 8, 20, 1, 12, 20, 11, 0.07, 22, 12};

// Where the tail lies behind a bubble card `card`: centred on the height of its leading
// edge and moved `tailShift` to the left of it.
ScreenRect bubbleTailBox(const ScreenRect& card);
// The tail's triangle in `box`: its top-right corner, the middle of its left edge, its
// bottom-right corner (a tail pointing left).
std::array<ScreenPoint, 3> bubbleTail(const ScreenRect& box);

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
