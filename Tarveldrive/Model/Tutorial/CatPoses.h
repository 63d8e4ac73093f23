// The guide cat's clips: each is a painted pose played over a fixed duration, so the
// clip queue knows when one ends. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvel::app {

enum class CatPose { idle, point, meow, ask, delighted };

// The pose a clip name draws; none for an unknown name (no such clip).
std::optional<CatPose> catPoseNamed(std::string_view clip);
// How long one play of the clip lasts, in seconds.
double catClipSeconds(CatPose pose);

}  // namespace tarvel::app
