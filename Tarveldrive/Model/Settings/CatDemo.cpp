#include "Tarveldrive/Model/Settings/CatDemo.h"

namespace tarvel::app {

ScreenRect bubbleTailBox(const ScreenRect& card) {
    return {card.x - speechBubble.tailShift, card.midY() - speechBubble.tailHeight / 2, speechBubble.tailWidth,
            speechBubble.tailHeight};
}

std::array<ScreenPoint, 3> bubbleTail(const ScreenRect& box) {
    return {ScreenPoint{box.right(), box.y}, ScreenPoint{box.x, box.midY()}, ScreenPoint{box.right(), box.bottom()}};
}

void CatDemo::arrived() {
    services_.desktop().playSound(sound);
}

void CatDemo::skip() {
    services_.track("demo_finished", {{"result", "no"}});
    close_();
}

void CatDemo::showMeAround() {
    services_.track("demo_started", nlohmann::json::object());
    services_.track("demo_finished", {{"result", "yes"}});
    close_();
    program_.startLesson(firstLesson);
}

}  // namespace tarvel::app
