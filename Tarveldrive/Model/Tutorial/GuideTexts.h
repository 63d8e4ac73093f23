// What the guide's two panels show, as the guide's state gives it: the bubble's title
// and line, the progress dots, whether the sample's upload bar shows, the bar's
// counter and which buttons follow it. The views draw these and keep no state.
// Main queue (it reads the guide).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class CatGuide;

// "new: " + the title while offering, else the current step's title; empty without
// a lesson or a step.
std::string bubbleTitle(const CatGuide& guide);
// The lesson's pitch while offering, else the current step's line.
std::string bubbleLine(const CatGuide& guide);

// One progress dot a step: the current one wide and in ink, those before it at half
// the muted colour, those after at a quarter.
struct GuideDot {
    enum class Tone { current, before, after } tone;
    double width;  // 12 for the current step, 4 for the others
    double opacity;
};
// None while offering or without a lesson.
std::vector<GuideDot> guideDots(const CatGuide& guide);

// The sample's upload progress (0 to 1) while it is being sent during the step "look".
std::optional<double> uploadProgress(const CatGuide& guide);

// "<title> · step <n> of <m>".
std::string guideCounter(const CatGuide& guide);

// The bar's buttons after the counter, in order (close always follows).
struct GuideBarButtons {
    bool skip = false;                     // "skip this step"
    std::optional<std::string> nextTitle;  // "next: " + this, at the last step
    bool done = false;                     // "done"
};
GuideBarButtons guideBarButtons(const CatGuide& guide);

// The "next: " button: the next lesson as it stands at the click, started; nothing
// when there is none by then.
void startNextLesson(CatGuide& guide);

}  // namespace tarvel::app
