#include "Tarveldrive/Model/Onboarding/IllustrationPhases.h"

#include <algorithm>
#include <cmath>

namespace tarvel::app {

namespace {

double clamp01(double x) {
    return std::clamp(x, 0.0, 1.0);
}

double smoothstep(double x) {
    x = clamp01(x);
    return x * x * (3 - 2 * x);
}

double cycle(double seconds, double period) {
    const double r = std::fmod(seconds, period);
    return (r < 0 ? r + period : r) / period;
}

}  // namespace

double sceneSeconds(int64_t unixMillis) {
    constexpr double referenceDate = 978'307'200;
    return static_cast<double>(unixMillis) / 1000.0 - referenceDate;
}

double dropPhase(std::optional<double> at, bool reduce, double clockSeconds, double loop) {
    if (at) return *at;
    if (reduce) return 0.72;
    return cycle(clockSeconds, loop);
}

DropFrame dropFrame(double t) {
    DropFrame f;
    f.t = t;
    f.dragging = t >= 0.12 && t < 0.58;
    f.hover = t >= 0.4 && t < 0.56;
    f.dragAmount = smoothstep((t - 0.12) / 0.3);
    f.dropAmount = smoothstep((t - 0.52) / 0.06);
    f.uploadProgress = clamp01((t - 0.6) / 0.28);
    f.done = t >= 0.88;
    return f;
}

std::string DropFrame::percentText() const {
    return std::to_string(static_cast<int>(std::floor(uploadProgress * 100))) + "%";
}

double DropFrame::barFill(double width) const {
    return std::max(width * uploadProgress, 4.0);
}

ScreenPoint DropFrame::draggedCentre(ScreenPoint source, ScreenPoint tarvel) const {
    const ScreenPoint p0{source.x, source.y - 20};
    const ScreenPoint p1{(source.x + tarvel.x) / 2 + 40, source.y - 150};
    const ScreenPoint p2{tarvel.x, tarvel.y + 8};
    const double u = dragAmount, a = (1 - u) * (1 - u), b = 2 * u * (1 - u), c = u * u;
    return {a * p0.x + b * p1.x + c * p2.x, a * p0.y + b * p1.y + c * p2.y};
}

bool DropFrame::looksLike(const DropFrame& other) const {
    return dragging == other.dragging && hover == other.hover && dragAmount == other.dragAmount &&
           dropAmount == other.dropAmount && uploadProgress == other.uploadProgress && done == other.done;
}

Reveal infoPanelReveal(bool info, bool reduce) {
    if (info || reduce) return {1, 1};
    return {0.9, 0};
}

double featureCardDelay(int index) {
    return 0.25 + 0.08 * index;
}

double connectPhase(double clockSeconds, bool reduce) {
    return reduce ? 0 : cycle(clockSeconds, 1.4);
}

std::vector<bool> litDots(double p) {
    std::vector<bool> lit;
    for (int i = 0; i < 5; ++i) lit.push_back(std::abs(i * 0.25 - p) < 0.2);
    return lit;
}

}  // namespace tarvel::app
