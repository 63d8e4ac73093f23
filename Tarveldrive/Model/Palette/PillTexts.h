// The upload pill's words: its ring, title and detail computed from the model (or a
// note that replaces them), its cancel button, the question it asks before cancelling
// and the outcome it reports afterwards. Pure functions; main queue (they read the
// model).
#pragma once

#include "Store/Upload.h"
#include "Tarveldrive/Model/Ports/PaletteHost.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class AppModel;

namespace pill {

// A message that replaces the computed title and detail.
struct Note {
    std::string title;
    std::string detail;
    friend bool operator==(const Note&, const Note&) = default;
};

struct Face {
    std::string symbol;  // over the ring: "arrow.up", "checkmark" or "clock"
    double progress = 1;
    std::string title;
    std::string detail;
    friend bool operator==(const Face&, const Face&) = default;
};
Face face(const AppModel& model, bool mounted, const std::optional<Note>& note);

// The cancel button's tooltip and spoken label, for the pending uploads.
std::string cancelTooltip(size_t pending);
std::string cancelLabel(size_t pending);

struct Question {
    std::string question;
    std::string detail;
    std::string confirm;  // "cancel" or "discard"
    std::string announcement;
    friend bool operator==(const Question&, const Question&) = default;
};
// REQUIRES: `asked` is not empty.
Question question(const std::vector<Upload>& asked);

// The outcome of cancelling `asked` uploads. `single` is how the one upload left
// (asked for only when there was one).
Note outcome(size_t asked, const PaletteHost::CancelCount& count, std::optional<PaletteHost::CancelWait> single,
             bool edit);

}  // namespace pill
}  // namespace tarvel::app
