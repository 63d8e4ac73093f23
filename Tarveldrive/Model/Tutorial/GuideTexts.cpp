#include "Tarveldrive/Model/Tutorial/GuideTexts.h"

#include "Tarveldrive/Model/Tutorial/CatGuide.h"

#include <algorithm>

namespace tarvel::app {

std::string bubbleTitle(const CatGuide& guide) {
    const Lesson* lesson = guide.lesson();
    if (!lesson) return {};
    if (guide.offering.get()) return "new: " + lesson->title;
    const LessonStep* step = guide.step();
    return step && step->title ? step->title(guide) : std::string();
}

std::string bubbleLine(const CatGuide& guide) {
    const Lesson* lesson = guide.lesson();
    if (!lesson) return {};
    if (guide.offering.get()) return lesson->pitch;
    const LessonStep* step = guide.step();
    return step && step->line ? step->line(guide) : std::string();
}

std::vector<GuideDot> guideDots(const CatGuide& guide) {
    const Lesson* lesson = guide.lesson();
    if (!lesson || guide.offering.get()) return {};
    std::vector<GuideDot> out;
    const int at = guide.index.get();
    for (int i = 0; i < static_cast<int>(lesson->steps.size()); ++i) {
        if (i == at) out.push_back({GuideDot::Tone::current, 12, 1});
        else if (i < at) out.push_back({GuideDot::Tone::before, 4, 0.5});
        else out.push_back({GuideDot::Tone::after, 4, 0.25});
    }
    return out;
}

std::optional<double> uploadProgress(const CatGuide& guide) {
    const Sending s = guide.sending.get();
    const LessonStep* step = guide.step();
    if (s.kind != Sending::Kind::sending || !step || step->id != "look") return std::nullopt;
    return std::clamp(s.progress, 0.0, 1.0);
}

std::string guideCounter(const CatGuide& guide) {
    const Lesson* lesson = guide.lesson();
    const std::string title = lesson ? lesson->title : std::string();
    const size_t steps = lesson ? lesson->steps.size() : 0;
    return title + " \u00B7 step " + std::to_string(guide.index.get() + 1) + " of " + std::to_string(steps);
}

GuideBarButtons guideBarButtons(const CatGuide& guide) {
    GuideBarButtons b;
    if (!guide.atLastStep()) {
        b.skip = true;
        return b;
    }
    if (const auto next = guide.nextLesson()) b.nextTitle = next->title;
    b.done = true;
    return b;
}

void startNextLesson(CatGuide& guide) {
    if (const auto next = guide.nextLesson()) guide.start(*next);
}

}  // namespace tarvel::app
