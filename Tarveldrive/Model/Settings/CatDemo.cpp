#include "Tarveldrive/Model/Settings/CatDemo.h"

namespace tarvel::app {

void CatDemo::arrived() {
    if (hooks_.desktop) hooks_.desktop->playSound(sound);
}

void CatDemo::skip() {
    if (hooks_.track) hooks_.track("demo_finished", {{"result", "no"}});
    if (hooks_.close) hooks_.close();
}

void CatDemo::showMeAround() {
    if (hooks_.track) {
        hooks_.track("demo_started", nlohmann::json::object());
        hooks_.track("demo_finished", {{"result", "yes"}});
    }
    if (hooks_.close) hooks_.close();
    if (hooks_.startLesson) hooks_.startLesson(firstLesson);
}

}  // namespace tarvel::app
