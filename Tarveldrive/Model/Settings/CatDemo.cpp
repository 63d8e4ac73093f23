#include "Tarveldrive/Model/Settings/CatDemo.h"

namespace tarvel::app {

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
