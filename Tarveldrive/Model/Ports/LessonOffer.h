// A tutorial lesson offered to the user ("basics", "add-from", "accounts"): its id,
// title and one-line pitch, as the palette and the settings window list them. A value.
#pragma once

#include <string>

namespace tarvel::app {

struct LessonOffer {
    std::string id;
    std::string title;
    std::string pitch;
    friend bool operator==(const LessonOffer&, const LessonOffer&) = default;
};

}  // namespace tarvel::app
