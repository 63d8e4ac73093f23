// A lesson of the tutorial: what it is called and pitched as, from which version it
// is offered at launch, when it makes sense, and its steps. Steps are plain functions
// of the guide (they keep no state of their own: what a lesson remembers lives in the
// guide). Values; the functions run on the main queue.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {

class CatGuide;

// The cat's clips: a loop and an optional clip played once before it.
struct Pose {
    std::string loop;
    std::optional<std::string> once;
    friend bool operator==(const Pose&, const Pose&) = default;
};

struct LessonStep {
    std::string id;
    std::function<std::string(const CatGuide&)> title;
    std::function<std::string(const CatGuide&)> line;
    std::function<Pose(const CatGuide&)> pose;
    std::function<bool(CatGuide&)> skip;   // unset: never
    std::function<void(CatGuide&)> enter;  // unset: nothing
    std::function<bool(CatGuide&)> done;   // unset: never
    std::optional<std::string> skipTo;
};

struct Lesson {
    std::string id;
    std::string title;
    std::string pitch;
    std::optional<std::string> since;
    std::function<bool(const CatGuide&)> available;
    std::function<void(CatGuide&)> begin;  // unset: nothing
    std::vector<LessonStep> steps;         // at least one; the last closes the lesson
};

// The upload state of the sample file the first lesson follows.
struct Sending {
    enum class Kind { sending, none, paused, failed, done } kind = Kind::none;
    double progress = 0;  // sending only
    friend bool operator==(const Sending& a, const Sending& b) {
        return a.kind == b.kind && (a.kind != Kind::sending || a.progress == b.progress);
    }
};

}  // namespace tarvel::app
