// The words of a revealed headline: the text split at spaces (runs count as one),
// with emphasis marked by asterisks ("a *soft* start", "*one word*, then plain",
// "*to the end*."). Asterisks are removed from the shown words; other punctuation
// stays. Pure function; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::app {

struct RevealWord {
    std::string text;
    bool emphasised = false;
    friend bool operator==(const RevealWord&, const RevealWord&) = default;
};

std::vector<RevealWord> revealWords(std::string_view text);

}  // namespace tarvel::app

namespace tarvel::app {

// How a revealed word looks `seconds` after the reveal began: words arrive one after
// another (a spring, each 0.07 s after the one before), or with reduced motion all
// together in a 0.2 s fade without blur or movement.
struct RevealPose {
    double opacity = 0;
    double blur = 0;     // radius, points
    double drop = 0;     // points below its place
};

RevealPose revealPose(size_t index, double seconds, bool reduceMotion);
// Seconds after which every one of `count` words is at rest.
double revealDuration(size_t count, bool reduceMotion);

// The headline's layout at a font size: spacing between words and between lines.
constexpr double revealWordSpacing(double size) { return 0.24 * size; }
constexpr double revealLineSpacing(double size) { return 0.06 * size; }
constexpr double revealLetterSpacing(double size) { return -0.035 * size; }

}  // namespace tarvel::app
