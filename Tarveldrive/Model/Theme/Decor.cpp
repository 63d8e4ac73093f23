#include "Tarveldrive/Model/Theme/Decor.h"

#include <algorithm>
#include <cmath>

namespace tarvel::app {

namespace {
double frac(double v) { return v - std::floor(v); }
}  // namespace

PetalPose petalPose(size_t index, double seconds, double width, double height) {
    const double seed = double(index) * 12.9898;
    const double speed = (std::sin(seed) + 1) * 3;
    const double r = frac(seed * 0.37) + seconds / (speed + 7);
    const double phase = std::fmod(r, 1.0);
    const double drift = (index % 2 == 0 ? 1 : -1) * phase * 40;
    PetalPose pose;
    pose.x = std::sin(0.8 * seconds + seed) * 18 + frac(seed * 0.71) * width + drift;
    pose.y = (height + 40) * phase - 20;
    pose.scale = frac(seed * 0.13) * 0.6 + 0.7;
    pose.angle = seed + 0.9 * seconds;
    pose.opacity = std::min((1 - phase) * 4, 1.0) * 0.85;
    return pose;
}

}  // namespace tarvel::app
